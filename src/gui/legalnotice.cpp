// The legal notice dialog.
#include "legalnotice.h"

#include "theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Builds the dialog in code: a centred heading, one label for the whole notice and a Close button
// that accepts the dialog. The constructor lays out the widgets, then has customizeStyle fill the
// label; changeEvent calls the same method again when the palette, style or theme changes, so the
// label must exist before customizeStyle runs.
LegalNotice::LegalNotice(QDialog *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HVC__LegalNotice"));
    setWindowTitle(tr("Legal notice"));
    resize(591, 360);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *header = new QLabel(tr("Legal notice"), this);
    header->setObjectName(QStringLiteral("header"));
    auto font = header->font();
    font.setPointSize(13);
    header->setFont(font);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);
    // This text is only a filler: customizeStyle replaces it before the constructor returns.
    _notice = new QLabel(QStringLiteral("TextLabel"), this);
    _notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(_notice);
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addStretch(1);
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(closeButton);
    layout->addLayout(row);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    customizeStyle();
}

LegalNotice::~LegalNotice() = default;

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    // Built anew on each call because the link colour is written into the text itself: links
    // coloured for a light palette would keep that colour after a switch to a dark one.
    auto text =
        tr("<p>Copyright 2024-2026 the Tolvary project<br />"
           "Licensed under the GNU General Public License (GPL) Version 2.0 or any later version.</p>");
    text += tr("<p></p>");
    text += QStringLiteral("<p>&nbsp;</p>");
    text += Theme::instance()->aboutDetails();
    Theme::replaceLinkColorStringBackgroundAware(text);

    _notice->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _notice->setText(text);
    _notice->setWordWrap(true);
    // The label opens a clicked link itself, so no slot for linkActivated is needed.
    _notice->setOpenExternalLinks(true);
}

} // namespace HVC
