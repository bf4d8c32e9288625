// The painted busy indicator of the setup wizard's pages: twelve fading spokes turning clockwise.
#pragma once

#include <QColor>
#include <QWidget>

// Main thread only. One coarse timer while animating; nothing is allocated per step.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)
public:
    // The spokes' measures for a widget whose smaller side is `side` pixels.
    struct SpokeGeometry
    {
        int outerRadius;
        int innerRadius;
        int length;
        int width;
        int cornerRadius;
    };
    static SpokeGeometry spokeGeometry(int side);

    explicit QProgressIndicator(QWidget *parent = nullptr);

    [[nodiscard]] int animationDelay() const { return _delay; }
    [[nodiscard]] bool isAnimated() const;
    [[nodiscard]] bool isDisplayedWhenStopped() const { return _displayedWhenStopped; }
    [[nodiscard]] const QColor &color() const { return _color; }
    // The rotation of the leading spoke in degrees, a multiple of 30.
    [[nodiscard]] int angle() const { return _angle; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] int heightForWidth(int w) const override;

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};
