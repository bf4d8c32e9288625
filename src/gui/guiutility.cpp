// Browser, e-mail and virtual-file action texts.
#include "guiutility.h"

#include "plaintextmessagebox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrlQuery>

namespace HVC {

Q_LOGGING_CATEGORY(lcGuiUtility, "brevora.gui.utility", QtInfoMsg)

namespace {
    QString utilityTr(const char *text)
    {
        return QCoreApplication::translate("utility", text);
    }
} // namespace

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    if (!url.isValid()) {
        qCWarning(lcGuiUtility) << "URL format is invalid and has been rejected:" << url.toString();
        return false;
    }
    const auto scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcGuiUtility) << "URL scheme is not allowed and has been rejected:" << url.toString();
        return false;
    }
    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
            PlainTextMessageBox::warning(parent, utilityTr("Could not open browser"),
                utilityTr(
                    "There was an error when launching the browser to go to URL %1. Maybe no default browser "
                    "is configured?")
                    .arg(url.toString()));
        }
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

bool Utility::openEmailComposer(const QString &subject, const QString &body, QWidget *parent)
{
    QUrl url(QStringLiteral("mailto:"));
    QUrlQuery query;
    // Encoded here so "&", "=" and "+" inside the texts cannot split or change the query.
    query.setQueryItems({{QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(subject))},
        {QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body))}});
    url.setQuery(query);

    if (!QDesktopServices::openUrl(url)) {
        if (parent) {
            PlainTextMessageBox::warning(parent, utilityTr("Could not open email client"),
                utilityTr(
                    "There was an error when launching the email client to create a new message. Maybe no "
                    "default email client is configured?"));
        }
        qCWarning(lcGuiUtility) << "QDesktopServices::openUrl failed for" << url;
        return false;
    }
    return true;
}

QString Utility::vfsCurrentAvailabilityText(VfsItemAvailability availability)
{
    switch (availability) {
    case VfsItemAvailability::AlwaysLocal:
        return utilityTr("Always available locally");
    case VfsItemAvailability::AllHydrated:
        return utilityTr("Currently available locally");
    case VfsItemAvailability::Mixed:
        return utilityTr("Some available online only");
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return utilityTr("Available online only");
    }
    return QString();
}

QString Utility::vfsPinActionText()
{
    return utilityTr("Make always available locally");
}

QString Utility::vfsFreeSpaceActionText()
{
    return utilityTr("Free up local space");
}

} // namespace HVC
