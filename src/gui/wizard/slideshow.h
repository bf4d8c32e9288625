// A widget that shows captioned pictures one at a time, sliding and cross-fading between them.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QVariantAnimation;

namespace HVC {

// Main thread only. A transition object exists only while a transition runs.
class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)
public:
    explicit SlideShow(QWidget *parent = nullptr);

    void addSlide(const QPixmap &pixmap, const QString &label);

    [[nodiscard]] QStringList captions() const { return _labels; }
    [[nodiscard]] bool isActive() const;
    [[nodiscard]] int interval() const { return _interval; }
    void setInterval(int interval);
    [[nodiscard]] int currentSlide() const { return _currentIndex; }
    void setCurrentSlide(int index);
    [[nodiscard]] bool isTransitionRunning() const { return !_animation.isNull(); }
    // The direction of the transition being drawn: true slides backwards.
    [[nodiscard]] bool isReverse() const { return _reverse; }

    [[nodiscard]] QSize sizeHint() const override;

public slots:
    void startShow(int interval = 0);
    void stopShow();
    void nextSlide();
    void prevSlide();
    void reset();

signals:
    void clicked();
    void currentSlideChanged(int index);
    void intervalChanged();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void drawSlide(QPainter *painter, int index);

    bool _reverse = false;
    int _interval = 3500;
    int _currentIndex = 0;
    QPoint _pressPoint;
    QBasicTimer _timer;
    QStringList _labels;
    QList<QPixmap> _pixmaps;
    QPointer<QVariantAnimation> _animation;
};

} // namespace HVC
