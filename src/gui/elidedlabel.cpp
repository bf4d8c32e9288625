// The eliding label.
#include "elidedlabel.h"

#include <QResizeEvent>

namespace HVC {

// Keeps the full text in _text and, on each resize, gives QLabel a copy cut to the new width.
ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    _elideMode = mode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Calls the base setText because this class's own would overwrite _text with the shortened
    // copy.
    QLabel::setText(fontMetrics().elidedText(_text, _elideMode, event->size().width()));
}

} // namespace HVC
