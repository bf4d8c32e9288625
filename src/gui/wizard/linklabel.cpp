// The link label.
#include "linklabel.h"

#include "guiutility.h"

namespace HVC {

// Makes a label act as a link by reacting to the pointer entering, leaving and being released over
// it.
LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
}

void LinkLabel::setUrl(const QUrl &url)
{
    _url = url;
}

void LinkLabel::enterEvent(QEnterEvent * /*event*/)
{
    setFontUnderline(true);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::leaveEvent(QEvent * /*event*/)
{
    setFontUnderline(false);
    setCursor(Qt::ArrowCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent * /*event*/)
{
    // Without a valid URL no browser opens, but clicked is still emitted, so the label can also
    // serve as a plain button.
    if (_url.isValid())
        Utility::openBrowser(_url);
    emit clicked();
}

void LinkLabel::setFontUnderline(bool value)
{
    auto labelFont = font();
    labelFont.setUnderline(value);
    setFont(labelFont);
}

} // namespace HVC
