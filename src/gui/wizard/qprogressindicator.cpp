// The spinning busy indicator.
#include "qprogressindicator.h"

#include <QPainter>

#include <cmath>

// Paints a busy indicator whose turning is a single angle advanced by a timer. startAnimation()
// and stopAnimation() own that timer, and _timerId is -1 exactly while none runs. Each tick moves
// the angle and asks for a repaint, and paintEvent() draws the spokes from spokeGeometry() for the
// widget's current size.
QProgressIndicator::SpokeGeometry QProgressIndicator::spokeGeometry(int side)
{
    // Halves round away from zero, as std::lround does.
    const auto outer = int(std::lround((side - 1) * 0.5));
    // For the hinted side of 20, outer is 9.5 rounded to 10, inner 3.61 rounded to 4, length 6,
    // width 2.1 rounded to 2 and the corner radius 1.
    const auto inner = int(std::lround((side - 1) * 0.5 * 0.38));
    const auto length = outer - inner;
    const auto width = int(std::lround(length * (side > 32 ? 0.23 : 0.35)));
    return {outer, inner, length, width, width / 2};
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

bool QProgressIndicator::isAnimated() const
{
    return _timerId != -1;
}

QSize QProgressIndicator::sizeHint() const
{
    return {20, 20};
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::startAnimation()
{
    // A second start only turns the spokes back to the top; the running timer is kept, so two
    // never run together.
    _angle = 0;
    if (_timerId == -1)
        _timerId = startTimer(_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    _delay = delay;
    // A running timer keeps its old interval, so it has to be replaced.
    if (_timerId != -1) {
        killTimer(_timerId);
        _timerId = startTimer(_delay, Qt::CoarseTimer);
    }
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent * /*event*/)
{
    // Twelve ticks make a full turn, 480 ms at the default delay of 40.
    _angle = (_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent * /*event*/)
{
    if (!_displayedWhenStopped && !isAnimated())
        return;

    const auto g = spokeGeometry(qMin(width(), height()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QColor color = _color;
        // Opacity falls from 1 for the leading spoke to 1/12 for the last.
        color.setAlphaF(1.0f - float(i) / 12.0f);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.save();
        p.translate(rect().center().x(), rect().center().y());
        // Later spokes trail behind: at angle 60 the second one stands at 30.
        p.rotate(_angle - 30 * i);
        p.drawRoundedRect(int(std::lround(-g.width * 0.5)), -g.outerRadius, g.width, g.length, g.cornerRadius,
            g.cornerRadius);
        p.restore();
    }
}
