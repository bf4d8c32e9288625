// Wheel and keyboard scrolling of list views.
#include "wheelhandler.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace {
constexpr int degreesPerNotch = 120;
}

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
{
}

WheelHandler::~WheelHandler() = default;

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    emit targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal step)
{
    if (qFuzzyCompare(step, _verticalStepSize))
        return;
    _verticalStepSize = step;
    emit verticalStepSizeChanged();
}

// Flickable's properties are read by name: its class is not public API. Its margins belong to
// the range it scrolls through, as its own flicks and its scroll bar have it: a list keeps room
// below its last row there (the activity list's, for its scroll-to-top button).
void WheelHandler::scrollTo(qreal contentY)
{
    if (!_target)
        return;
    const qreal originY = _target->property("originY").toReal();
    const qreal contentHeight = _target->property("contentHeight").toReal();
    const qreal top = originY - _target->property("topMargin").toReal();
    const qreal bottom =
        qMax(top, originY + contentHeight + _target->property("bottomMargin").toReal() - _target->height());
    _target->setProperty("contentY", qBound(top, contentY, bottom));
}

void WheelHandler::scrollBy(qreal delta)
{
    if (_target)
        scrollTo(_target->property("contentY").toReal() + delta);
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _target)
        return false;
    if (event->type() == QEvent::Wheel) {
        auto *wheelEvent = static_cast<QWheelEvent *>(event);
        emit wheel(wheelEvent->angleDelta());
        const int notches = wheelEvent->angleDelta().y();
        if (!wheelEvent->pixelDelta().isNull())
            scrollBy(-wheelEvent->pixelDelta().y());
        else
            scrollBy(-notches * _verticalStepSize / degreesPerNotch);
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto *keyEvent = static_cast<QKeyEvent *>(event);
        const qreal page = _target->height();
        switch (keyEvent->key()) {
        case Qt::Key_Up:
            scrollBy(-_verticalStepSize);
            return true;
        case Qt::Key_Down:
            scrollBy(_verticalStepSize);
            return true;
        case Qt::Key_PageUp:
            scrollBy(-page);
            return true;
        case Qt::Key_PageDown:
            scrollBy(page);
            return true;
        case Qt::Key_Home:
            scrollTo(-1e12);
            return true;
        case Qt::Key_End:
            scrollTo(1e12);
            return true;
        default:
            break;
        }
    }
    return false;
}
