// Wheel and keyboard scrolling for the tray's list views: set on the content item (a Flickable)
// of a scroll view, it scrolls by a fixed step per wheel notch and by keys.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickItem>

// Main thread only; the target is not owned.
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(
        qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    [[nodiscard]] QQuickItem *target() const { return _target.data(); }
    void setTarget(QQuickItem *target);
    [[nodiscard]] qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal step);

signals:
    void targetChanged();
    void verticalStepSizeChanged();
    // Every wheel event on the target, before it scrolls.
    void wheel(QPoint angleDelta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Moves contentY by delta, kept between the top and the bottom of the content and its margins.
    void scrollBy(qreal delta);
    void scrollTo(qreal contentY);

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize = 60;
};
