// Browser, e-mail, local files and virtual-file action texts.
#include "guiutility.h"

#include "plaintextmessagebox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrlQuery>

namespace HVC {

// Hands web addresses, e-mail drafts and local paths to the desktop through QDesktopServices, and
// supplies the translated wording for virtual-file states and actions. The three openers share one
// pattern: true means the desktop took the request, while a failed launch is logged and, when a
// parent widget is given, also explained in a warning box. No state is kept between calls.
Q_LOGGING_CATEGORY(lcGuiUtility, "brevora.gui.utility", QtInfoMsg)

namespace {
    QString utilityTr(const char *text)
    {
        // Free functions have no tr() of their own, so the context is given by hand. Translations
        // are looked up by context and source text together: changing either one loses the
        // existing translation.
        return QCoreApplication::translate("utility", text);
    }
} // namespace

bool Utility::openBrowser(const QUrl &url, QWidget *parent)
{
    // Both refusals return before the box code, so a rejected address is only logged, even with a
    // parent; the box is kept for a launch that failed.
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

bool Utility::openLocalPath(const QString &path, QWidget *parent)
{
    // fromLocalFile() keeps "#" and "?" as part of the file name; parsed as URL text they would
    // start a fragment or a query and cut the path short.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    const QString reason = openLocalPathFailure();
    qCWarning(lcGuiUtility) << "Could not open" << path << ":" << reason;
    if (parent) {
        PlainTextMessageBox::warning(
            parent, utilityTr("Could not open %1").arg(QFileInfo(path).fileName()), reason);
    }
    return false;
}

// Works out the reason after the failure, by looking for the launcher in the search path; it does
// not try to open anything again.
QString Utility::openLocalPathFailure()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The desktop's files open through xdg-open: without it no second try can succeed.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        return utilityTr(
            "Tolvary opens files with xdg-open, which is not installed here: it comes with the package xdg-utils.");
    }
#endif
    return utilityTr("The desktop could not start a program to open it.");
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
    // Two states share one text, as the difference between them is not shown to the user.
    case VfsItemAvailability::AllDehydrated:
    case VfsItemAvailability::OnlineOnly:
        return utilityTr("Available online only");
    }
    // Reached only by a value outside the cases above. Without a default label the compiler can
    // warn when an enumerator is added and not handled.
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
