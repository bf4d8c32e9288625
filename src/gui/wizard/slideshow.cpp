// The slide show.
#include "slideshow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QVariantAnimation>

namespace HVC {

namespace {
    // Shows labelled pictures one at a time, moving on by timer or by call, with a sliding
    // cross-fade between them. nextSlide(), prevSlide() and the timer all go through
    // setCurrentSlide(), which starts the animation and records the new index at once. While
    // _animation exists paintEvent() draws both the old and the new slide, afterwards only the
    // current one. _labels and _pixmaps run in parallel, and addSlide() extends both.
    constexpr int spacingC = 6;
    // Pixels a slide travels while it fades, whatever the widget's width.
    constexpr int slideDistanceC = 400;
    constexpr int slideDurationC = 1000;
} // namespace

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("font: bold 18pt"));
}

void SlideShow::addSlide(const QPixmap &pixmap, const QString &label)
{
    _labels += label;
    _pixmaps += pixmap;
    updateGeometry();
}

bool SlideShow::isActive() const
{
    return _timer.isActive();
}

void SlideShow::setInterval(int interval)
{
    if (interval == _interval)
        return;
    _interval = interval;
    // An active show restarts its timer so the new interval applies at once, not after the old one
    // has run out.
    if (_timer.isActive())
        _timer.start(_interval, Qt::CoarseTimer, this);
    emit intervalChanged();
}

void SlideShow::setCurrentSlide(int index)
{
    if (index == _currentIndex)
        return;
    // If a change is still running, its animation is reused: the starting slide and elapsed time
    // stay, and only the target is replaced.
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(slideDurationC);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        _animation->setStartValue(static_cast<qreal>(_currentIndex));
        connect(_animation.data(), &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    _animation->setEndValue(static_cast<qreal>(index));
    // The animation deletes itself when it ends. _animation then becomes null, which paintEvent()
    // and mouseReleaseEvent() take as the sign that no change is running.
    _animation->start(QAbstractAnimation::DeleteWhenStopped);

    _reverse = index < _currentIndex;
    _currentIndex = index;
    // Gives the new slide a full interval, also when it was chosen by hand shortly before a tick.
    if (_timer.isActive())
        _timer.start(_interval, Qt::CoarseTimer, this);
    update();
    emit currentSlideChanged(index);
}

// The largest label and the largest picture are stacked: labels up to 200x30 and pictures up to
// 300x180 give 300x216, with the spacing of 6 between them.
QSize SlideShow::sizeHint() const
{
    const auto fm = fontMetrics();
    QSize labelSize(0, fm.height());
    for (const auto &label : _labels) {
        const auto labelBounds = fm.boundingRect(rect(), Qt::TextWordWrap, label);
        labelSize.setWidth(qMax(labelSize.width(), labelBounds.width()));
        labelSize.setHeight(qMax(labelSize.height(), labelBounds.height()));
    }
    QSize pixmapSize;
    for (const auto &pixmap : _pixmaps) {
        pixmapSize.setWidth(qMax(pixmapSize.width(), pixmap.width()));
        pixmapSize.setHeight(qMax(pixmapSize.height(), pixmap.height()));
    }
    return {qMax(labelSize.width(), pixmapSize.width()),
        labelSize.height() + spacingC + pixmapSize.height() + (_labels.isEmpty() ? 5 : 0)};
}

void SlideShow::startShow(int interval)
{
    // Zero or a negative value keeps the interval set before.
    if (interval > 0)
        _interval = interval;
    _timer.start(_interval, Qt::CoarseTimer, this);
}

void SlideShow::stopShow()
{
    _timer.stop();
}

void SlideShow::nextSlide()
{
    // After the last slide the show wraps: with three slides, index 2 leads to 0. The check for an
    // empty list avoids a remainder by zero.
    setCurrentSlide(_labels.isEmpty() ? _currentIndex + 1 : (_currentIndex + 1) % _labels.count());
    // On wrapping, setCurrentSlide() sees a smaller index and sets the reverse direction. It is
    // corrected here, before the repaint, so the move still looks forward.
    _reverse = false;
}

void SlideShow::prevSlide()
{
    setCurrentSlide((_currentIndex > 0 ? _currentIndex : _labels.count()) - 1);
    _reverse = true;
}

void SlideShow::reset()
{
    stopShow();
    _pixmaps.clear();
    _labels.clear();
    updateGeometry();
    update();
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _timer.timerId())
        nextSlide();
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPoint = event->position().toPoint();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts as a click only when no change is running and the pointer has hardly moved.
    // With a drag distance of 10, a move of 3 and 4 pixels has length 5 and still clicks.
    if (!_animation
        && QLineF(_pressPoint, event->position()).length()
            < QGuiApplication::styleHints()->startDragDistance())
        emit clicked();
}

void SlideShow::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    if (_animation) {
        const auto from = _animation->startValue().toInt();
        const auto to = _animation->endValue().toInt();
        const auto progress = _animation->easingCurve().valueForProgress(
            qreal(_animation->currentTime()) / qreal(_animation->duration()));

        painter.save();
        painter.setOpacity(1.0 - progress);
        // At progress 0.25 going forward, the old slide is 100 pixels to the left at opacity 0.75
        // and the new one 300 pixels to the right at 0.25. In reverse the sides swap.
        painter.translate(progress * (_reverse ? slideDistanceC : -slideDistanceC), 0);
        drawSlide(&painter, from);
        // Undoes the first shift, so that the second is measured from the widget's origin.
        painter.restore();

        painter.setOpacity(progress);
        painter.translate((1.0 - progress) * (_reverse ? -slideDistanceC : slideDistanceC), 0);
        drawSlide(&painter, to);
    } else {
        drawSlide(&painter, _currentIndex);
    }
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // value() returns an empty label or a null pixmap for an index outside the lists, so a show
    // without slides can still be painted.
    const auto label = _labels.value(index);
    const auto labelRect = style()->itemTextRect(
        fontMetrics(), rect(), Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap, isEnabled(), label);
    style()->drawItemText(painter, labelRect, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(),
        label, QPalette::WindowText);

    const auto pixmap = _pixmaps.value(index);
    // The label is measured first because the picture is centred in the space left above it.
    const auto pixmapRect = style()->itemPixmapRect(
        QRect(0, 0, width(), labelRect.top() - spacingC - 1), Qt::AlignCenter, pixmap);
    style()->drawItemPixmap(painter, pixmapRect, Qt::AlignCenter, pixmap);
}

} // namespace HVC
