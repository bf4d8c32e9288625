// What the unified search makes of a result's links: absolute URLs, image sources for each
// appearance, the provider's placeholder image, and opening a clicked result.
#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "folderman.h"
#include "guiutility.h"
#include "systray.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <initializer_list>

namespace HVC {

// Turns the links and icon names in a search result into something the tray can show or open. For
// icons, server paths are put on the server's origin, "icon-" names are looked up among the
// theme's resources, and a keyword table catches what is left. For clicks, a files result is
// traced to a local folder through the folder manager, and the browser takes over when that finds
// nothing. The icon helpers keep no state, so their result depends on the arguments and the
// built-in theme resources.
Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

namespace {

    struct KeywordIcon
    {
        // The list does not own its strings' array; it stays valid because the tables below are
        // static and initialised in place.
        std::initializer_list<const char *> keywords;
        const char *file;
    };

    const KeywordIcon iconKeywords[] = {
        {{"message", "talk"}, "wizard-talk.svg"},
        {{"folder"}, "folder.svg"},
        {{"deck"}, "deck.svg"},
        {{"contacts"}, "wizard-groupware.svg"},
        {{"calendar"}, "calendar.svg"},
        {{"mail"}, "email.svg"},
    };

    // Matched against provider ids, whereas the table above is matched against icon names, so the
    // two can differ.
    const KeywordIcon placeholderKeywords[] = {
        {{"message", "talk"}, "wizard-talk.svg"},
        {{"file"}, "edit.svg"},
        {{"deck"}, "deck.svg"},
        {{"calendar"}, "calendar.svg"},
        {{"mail"}, "email.svg"},
        {{"comment"}, "comment.svg"},
    };

    const char *fallbackIconFile = "change.svg";

    QString themeDirectory(bool darkMode)
    {
        return darkMode ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
    }

    // The first entry with a matching keyword wins, so the order of a table matters:
    // "icon-mail-message" contains both "message" and "mail" and gets wizard-talk.svg, as that
    // entry comes first.
    template <std::size_t N>
    QString keywordFile(const QString &text, const KeywordIcon (&table)[N])
    {
        for (const KeywordIcon &entry : table) {
            for (const char *keyword : entry.keywords) {
                if (text.contains(QLatin1String(keyword), Qt::CaseInsensitive))
                    return QLatin1String(entry.file);
            }
        }
        return QLatin1String(fallbackIconFile);
    }

    // A server path, with an optional query, as a URL on the server's origin.
    QString absoluteServerPath(const QString &path, const QUrl &serverUrl, Qt::SplitBehavior behavior)
    {
        const QStringList parts =
            path.contains(QLatin1Char('?')) ? path.split(QLatin1Char('?'), behavior) : QStringList{path};
        QUrl url = serverUrl;
        // The path replaces the server URL's own: with an account under "/cloud", "/core/x" stays
        // "/core/x" and does not become "/cloud/core/x".
        url.setPath(parts.value(0), QUrl::DecodedMode);
        QString text = url.toString();
        // Added as text after the URL is built, so the query passes through exactly as the server
        // wrote it.
        if (parts.size() >= 2)
            text += QLatin1Char('?') + parts.at(1);
        return text;
    }

    bool isServerPath(const QString &text)
    {
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
    }

    QString iconFromName(const QString &fallbackIcon, bool darkMode)
    {
        // Only the second part is used: "icon-calendar-dark" looks for calendar.svg, in the
        // appearance's directory first and then in the shared one. If neither exists, the keywords
        // decide.
        const QStringList parts = fallbackIcon.split(QLatin1Char('-'));
        if (parts.size() >= 2) {
            const QString themed = themeDirectory(darkMode) + parts.at(1) + QStringLiteral(".svg");
            if (QFileInfo::exists(themed))
                return themed;
            const QString plain = QStringLiteral(":/client/theme/") + parts.at(1) + QStringLiteral(".svg");
            if (QFileInfo::exists(plain))
                return plain;
        }
        return themeDirectory(darkMode) + keywordFile(fallbackIcon, iconKeywords);
    }

} // namespace

namespace UnifiedSearch {

    std::pair<QString, bool> iconsFromThumbnailAndFallbackIcon(
        const QString &thumbnailUrl, const QString &fallbackIcon, const QUrl &serverUrl, bool darkMode)
    {
        if (thumbnailUrl.isEmpty() && fallbackIcon.isEmpty())
            return {QString(), false};
        if (serverUrl.isEmpty())
            return {thumbnailUrl + QLatin1Char(';') + fallbackIcon, false};

        // Empty parts are skipped here, so a bare trailing "?" is dropped from a thumbnail; the
        // fallback icon below keeps it.
        const QString thumbnail = isServerPath(thumbnailUrl)
            ? absoluteServerPath(thumbnailUrl, serverUrl, Qt::SkipEmptyParts)
            : thumbnailUrl;

        QString icon;
        if (isServerPath(fallbackIcon)) {
            icon = absoluteServerPath(fallbackIcon, serverUrl, Qt::KeepEmptyParts);
        } else if (fallbackIcon.isEmpty()) {
            // Must stay empty: falling through to the last branch would give it the generic image,
            // and the thumbnail-only result below would never be returned.
            icon = fallbackIcon;
        } else if (const QUrl url(fallbackIcon, QUrl::TolerantMode);
                   url.isValid() && !url.scheme().isEmpty()) {
            // The scheme test above matters because a plain name such as "icon-folder" also parses
            // as a valid, relative URL.
            icon = fallbackIcon;
        } else if (fallbackIcon.startsWith(QLatin1String("icon-"))) {
            icon = iconFromName(fallbackIcon, darkMode);
        } else {
            icon = themeDirectory(darkMode) + QLatin1String(fallbackIconFile);
        }
        qCDebug(lcUnifiedSearch) << "SEARCH" << thumbnail << icon;

        if (!thumbnail.isEmpty() && icon.isEmpty())
            return {thumbnail, true};
        if (thumbnail.isEmpty())
            return {icon, false};
        // The thumbnail must come first, as the flag describes the start of the list. "/p?id=5"
        // with "icon-folder" gives the server's "/p?id=5", then ";", then the folder image.
        return {thumbnail + QLatin1Char(';') + icon, true};
    }

    QString placeholderIcon(const QString &providerId, bool darkMode)
    {
        return themeDirectory(darkMode) + keywordFile(providerId, placeholderKeywords);
    }

} // namespace UnifiedSearch

QUrl UnifiedSearchResultsListModel::openableResourceUrl(const QUrl &resourceUrl, const QUrl &accountUrl)
{
    if (!resourceUrl.isRelative())
        return resourceUrl;
    // Resolved as a reference on the account's origin, so a query stays a query: the opening
    // of a files result reads "dir" and "scrollto" from it.
    QUrl origin = accountUrl;
    origin.setPath(QStringLiteral("/"));
    // A reference with neither path nor query would otherwise inherit the account URL's query.
    origin.setQuery(QString());
    origin.setFragment(QString());
    QUrl reference = resourceUrl;
    // A reference without a leading "/" is still meant from the server's root, as the account
    // URL's own path is never part of a result's link.
    if (!reference.path().startsWith(QLatin1Char('/')) && !reference.path().isEmpty())
        reference.setPath(QLatin1Char('/') + reference.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    // "index.php/x" has become "/index.php/x" by now and lands at the server's root; an empty link
    // gives the origin itself with path "/".
    return origin.resolved(reference);
}

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    // Fully decoded because the value is used as a file path, not as URL text: "My%20Docs" becomes
    // "My Docs".
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString fileName = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);

    if (!providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) || dir.isEmpty()
        || fileName.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    const AccountPtr acc = account();
    if (!acc)
        return;

    // The server folder that holds the file; the folder manager keeps the lookup inside the
    // account's sync folders, ".." and all.
    const QString remoteFolder = QFileInfo(dir + QLatin1Char('/') + fileName).path();
    const FolderMan *folderMan = FolderMan::instance();
    const QStringList localPaths =
        folderMan ? folderMan->findFileInLocalFolders(remoteFolder, acc) : QStringList();
    // Also reached when there is no folder manager, so the click still opens something.
    if (localPaths.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    qCInfo(lcUnifiedSearch) << "Opening file:" << localPaths.first();
    // The lookup was for the containing folder, so "/Docs" with "a.txt" opens the local Docs
    // folder. If several sync folders hold it, the first match is taken.
    Systray::instance()->openInDesktop(localPaths.first());
}

} // namespace HVC
