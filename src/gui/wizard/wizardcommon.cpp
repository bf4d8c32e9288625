// The shared look of the setup wizard's pages.
#include "wizardcommon.h"

#include "theme.h"
#include "utility.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace HVC::WizardCommon {

void setupCustomMedia(const QVariant &media, QLabel *label)
{
    if (!label)
        return;
    // A variant that holds no picture converts to a null pixmap, which is how the code tells a
    // picture from text. The picture is tried first, so text is looked at only without one.
    const auto pixmap = media.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const auto text = media.toString();
    if (text.isEmpty())
        return;
    label->setText(text);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setVisible(true);
}

// The colour is filled in before the second literal is appended. Joined first, both places would
// be "%1" and arg() would put the colour into the text's place as well.
QString titleTemplate()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">")
               .arg(Theme::instance()->wizardHeaderTitleColor().name(QColor::HexRgb).toLower())
        + QStringLiteral("%1</font>");
}

QString subTitleTemplate()
{
    return QStringLiteral("<font color=\"%1\">")
               .arg(Theme::instance()->wizardHeaderTitleColor().name(QColor::HexRgb).toLower())
        + QStringLiteral("%1</font>");
}

void initErrorLabel(QLabel *errorLabel)
{
    errorLabel->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                             "background-color: #f2dede; color: #b94a48;"));
    errorLabel->setWordWrap(true);
    auto policy = errorLabel->sizePolicy();
    // Without this the widgets around the label would jump when an error appears or goes away.
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

void customizeHintLabel(QLabel *label)
{
    auto palette = label->palette();
    auto textColor = palette.color(QPalette::Text);
    // 128 of 255 is about half opacity. The palette is a copy of the label's own, so its other
    // colours stay as they were.
    textColor.setAlpha(128);
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(textColor));
    label->setPalette(palette);
}

// Escaping is done per character after the split. The other way round, joiners would land inside
// an escape sequence and break it. For "a<b" the result is a, joiner, the escaped sign, joiner, b:
// two joiners for three characters, none at either end. Empty text has no boundary to move to and
// gives an empty string.
QString unbreakable(const QString &text)
{
    // Between characters, not inside one: a joiner before a combining mark would split it.
    constexpr QChar wordJoiner(0x2060);
    QString result;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (graphemes.toNextBoundary() != -1) {
        const auto end = graphemes.position();
        if (start > 0)
            result += wordJoiner;
        result += Utility::escape(text.mid(start, end - start));
        start = end;
    }
    return result;
}

// The banner belongs to the parent but is in no layout yet; the caller places it. The object name
// is what a selector in the passed style sheet refers to.
QFrame *createMigrationBanner(QWidget *parent, const QString &styleSheet, const QString &notice,
    const QString &buttonText, const QUrl &link)
{
    auto *banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("migrationBanner"));
    banner->setStyleSheet(styleSheet);
    auto *layout = new QHBoxLayout(banner);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *icon = new QLabel(banner);
    icon->setObjectName(QStringLiteral("migrationBannerIcon"));
    icon->setPixmap(banner->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    icon->setFixedSize(24, 24);
    layout->addWidget(icon);
    auto *text = new QLabel(notice, banner);
    text->setObjectName(QStringLiteral("migrationBannerText"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    auto *button = new QPushButton(buttonText, banner);
    button->setObjectName(QStringLiteral("migrationBannerButton"));
    button->setCursor(Qt::PointingHandCursor);
    // The link is captured by value, since the caller's reference may be gone by the time of the
    // click.
    QObject::connect(button, &QPushButton::clicked, banner, [link] { QDesktopServices::openUrl(link); });
    layout->addWidget(button);
    return banner;
}

} // namespace HVC::WizardCommon
