// The branding object: identity values, endpoints, switches, about texts, icons and colours.
#include "theme.h"

#include "brand.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "utility.h"
#include "version.h"
#include "vfs.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPainter>
#include <QPaintDevice>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>

namespace HVC {

// Supplies the application's brand values, texts, icons and colours from one shared object.
// instance() builds a TolvaryTheme on first use, and the base constructor loads the built-in
// server list and hooks into the application's palette events. Icon requests pick a flavour
// directory under themePrefix, then SVG or PNG files by the brand's icon set, and themeIcon keeps
// its results in _iconCache. Link colours and inverted icons rest on isDarkColor. The setters
// store first and then emit, so a slot that reads the theme back sees the new value.
Q_LOGGING_CATEGORY(lcTheme, "brevora.gui.theme", QtInfoMsg)

const QString Theme::themePrefix = QStringLiteral(":/client/theme/");

namespace {

    // The flavours are directory names under themePrefix and also part of the icon cache key, so a
    // new flavour needs a directory of that name in the resources.
    const auto flavorColored = QStringLiteral("colored");
    const auto flavorWhite = QStringLiteral("white");
    const auto flavorBlack = QStringLiteral("black");

    // Used in place of the palette's link colour whenever the background counts as dark; it comes
    // out as #6193dc in link markup.
    const QColor darkBackgroundLinkColor(97, 147, 220);
    // themeIcon paints this over the white pixels of an icon in an "ubuntu" desktop session.
    const QColor ubuntuRecolorPen(223, 219, 210);

    QString humanVersion()
    {
        return QStringLiteral("%1.%2.%3")
            .arg(TOLVARY_VERSION_MAJOR)
            .arg(TOLVARY_VERSION_MINOR)
            .arg(TOLVARY_VERSION_PATCH);
    }

    // The brand's setting is compared without regard to case, and a value other than "SVG" means
    // PNG files with the size in their names.
    bool shouldPreferSvg()
    {
        return QString::fromLatin1(TOLVARY_BRAND_ICON_SET).toUpper() == QLatin1String("SVG");
    }

    // Returns a compact JSON array of two objects, each with a "name" (label, space, host) and a
    // "url". Because it is a non-empty array, updateMultipleOverrideServers sets the
    // multiple-servers flag for it.
    QString builtInServerList()
    {
        const auto entry = [](const QString &label, const QString &host) {
            return QJsonObject{
                {QStringLiteral("name"), QString(label + QLatin1Char(' ') + host)},
                {QStringLiteral("url"), QString(QStringLiteral("https://") + host)},
            };
        };
        const QJsonArray servers{
            entry(QStringLiteral("New Platform"), QStringLiteral(TOLVARY_BRAND_NEW_PLATFORM_HOST)),
            entry(QStringLiteral("Legacy Platform"), QStringLiteral(TOLVARY_BRAND_LEGACY_PLATFORM_HOST)),
        };
        return QString::fromUtf8(QJsonDocument(servers).toJson(QJsonDocument::Compact));
    }

    // ":/x" becomes "qrc:/x"; anything else is a local file.
    QUrl imagePathToUrl(const QString &path)
    {
        if (path.startsWith(QLatin1Char(':'))) {
            QUrl url;
            url.setScheme(QStringLiteral("qrc"));
            // Dropping the leading colon leaves the absolute path. DecodedMode takes it literally,
            // so a percent sign in a file name is not read as an escape.
            url.setPath(path.mid(1), QUrl::DecodedMode);
            return url;
        }
        return QUrl::fromLocalFile(path);
    }

    // Draws the file into a square of the given size. A file that can't be read or parsed yields a
    // null pixmap, which themeIcon skips, so a missing size leaves no blank entry in the icon.
    QPixmap renderSvg(const QString &fileName, int size)
    {
        QSvgRenderer renderer(fileName);
        if (!renderer.isValid())
            return {};
        QImage image(size, size, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory, so without this fill the areas the drawing
        // leaves open would show garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // Painting has to end before the image is handed on for conversion.
        painter.end();
        return QPixmap::fromImage(image);
    }

    // Unlike renderSvg, an invalid file gives a fully transparent image of the full size, so
    // createColorAwareIcon can go on to invert and store it without a null check.
    QImage renderSvgImage(const QString &fileName, int size)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(fileName);
        if (renderer.isValid()) {
            QPainter painter(&image);
            renderer.render(&painter);
        }
        return image;
    }

    QPalette applicationPalette()
    {
        return QGuiApplication::palette();
    }

} // namespace

// The object is created on the first call and never deleted, so pointers to it stay valid until
// the process ends. That first call may come before the application object exists;
// connectToPaletteSignal allows for this.
Theme *Theme::instance()
{
    static Theme *theme = nullptr;
    if (!theme) {
        theme = new TolvaryTheme;
        theme->_mono = false;
    }
    return theme;
}

// Nobody can be connected to the signals yet, so the flag is set directly and the signal from
// setOverrideServerUrl reaches no one. Code that needs these starting values must read them
// through the getters.
Theme::Theme()
    : QObject(nullptr)
{
    connectToPaletteSignal();
    _forceOverrideServerUrl = true;
    setOverrideServerUrl(builtInServerList());
    // Without a colour-scheme service the menu bar's darkness follows the palette.
    Utility::setDarkSystrayFallback([] {
        // The lambda runs at each query, not now, so it sees the palette of that moment. Without a
        // GUI application the cast gives null and the answer is "not dark".
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            && isDarkColor(applicationPalette().color(QPalette::Window));
    });
}

Theme::~Theme() = default;

// Identity

QString Theme::appNameGUI() const
{
    return QStringLiteral("Tolvary");
}

QString Theme::appName() const
{
    return QStringLiteral("Tolvary");
}

// Depends only on the GUI name, so a change to appNameGUI() also changes what the logo and tray
// image lookups below return.
bool Theme::isBranded() const
{
    return appNameGUI() != QLatin1String("Brevora");
}

QString Theme::version() const
{
    return QStringLiteral(TOLVARY_VERSION_STRING);
}

QString Theme::versionSuffix() const
{
    return QLatin1Char('v') + humanVersion();
}

QString Theme::configFileName() const
{
    return QStringLiteral("tolvary.cfg");
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::defaultClientFolder() const
{
    return appNameGUI();
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

qint64 Theme::newBigFolderSizeLimit() const
{
    return 500;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

// Endpoints

QString Theme::helpUrl() const
{
    return QStringLiteral(
        "https://" TOLVARY_BRAND_DOCS_HOST "/server/latest/user_manual/en/desktop/index.html");
}

QString Theme::conflictHelpUrl() const
{
    const auto base = helpUrl();
    if (base.isEmpty())
        return {};
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return QStringLiteral(TOLVARY_BRAND_UPDATE_URL);
}

QString Theme::wizardUrlHint() const
{
    return {};
}

// Feature switches

bool Theme::singleSyncFolder() const
{
    return false;
}
bool Theme::multiAccount() const
{
    return true;
}
bool Theme::linkSharing() const
{
    return true;
}
bool Theme::userGroupSharing() const
{
    return true;
}
bool Theme::enableStaplingOCSP() const
{
    return false;
}
bool Theme::forbidBadSSL() const
{
    return false;
}
QString Theme::forceConfigAuthType() const
{
    return {};
}
bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}
bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}
bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}
int Theme::userIDType() const
{
    return 0;
}
QString Theme::customUserID() const
{
    return {};
}
QString Theme::userIDHint() const
{
    return {};
}
bool Theme::enforceVirtualFilesSyncFolder() const
{
    return false;
}
bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}
bool Theme::displayLegacyImportDialog() const
{
    return true;
}

// The option shows when the best available mode is the Windows Cloud Files API, or else when the
// configuration turns experimental options on. The configuration is read only if the first test
// fails.
bool Theme::showVirtualFilesOption() const
{
    return bestAvailableVfsMode() == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions();
}

// Wizard values

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}
bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}
bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}
bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}
bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

// Accepts a plain address or a JSON array of servers, optionally wrapped in double quotes. One
// quote is removed at each end, so a quoted abc becomes abc and a lone quote becomes the empty
// string.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    auto value = overrideServerUrl;
    if (value.startsWith(QLatin1Char('"')))
        value.remove(0, 1);
    if (value.endsWith(QLatin1Char('"')))
        value.chop(1);
    // The comparison comes after the quotes are removed, so the same value in quotes causes no
    // signal.
    if (value == _overrideServerUrl)
        return;
    _overrideServerUrl = value;
    // The flag is derived from the new value and must be renewed before the signal, or a slot
    // reading both would see the new text with the old flag.
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

// Only a non-empty JSON array sets the flag, and one entry is enough. A plain address is not valid
// JSON: parsing fails, the document is null and the flag becomes false. That is a normal case, so
// it is logged at debug level only, which this category leaves off by default.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError parseError;
    const auto doc = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCDebug(lcTheme) << "Parsing array of server urls from APPLICATION_SERVER_URL failed:"
                         << parseError.error << parseError.errorString();
    }
    _multipleOverrideServers = doc.isArray() && !doc.array().isEmpty();
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (_forceOverrideServerUrl == forceOverride)
        return;
    _forceOverrideServerUrl = forceOverride;
    emit forceOverrideServerUrlChanged();
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled == enabled)
        return;
    _isVfsEnabled = enabled;
    emit vfsEnabledChanged();
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto)
        return;
    _startLoginFlowAutomatically = startLoginFlowAuto;
    emit startLoginFlowAutomaticallyChanged();
}

// Texts

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    // QT_TRANSLATE_NOOP only marks the literals so that the translation tools find them; the
    // lookup happens in the translate call at the end. Both must use the context "theme", or the
    // text stays English. A status outside the enumeration leaves the pointer null and gives an
    // empty string.
    const char *text = nullptr;
    switch (status) {
    case SyncResult::Undefined:
        text = QT_TRANSLATE_NOOP("theme", "Sync status is unknown");
        break;
    case SyncResult::NotYetStarted:
        text = QT_TRANSLATE_NOOP("theme", "Waiting to start syncing");
        break;
    case SyncResult::SyncPrepare:
        text = QT_TRANSLATE_NOOP("theme", "Preparing to sync");
        break;
    case SyncResult::SyncRunning:
        text = QT_TRANSLATE_NOOP("theme", "Sync is running");
        break;
    case SyncResult::SyncAbortRequested:
        text = QT_TRANSLATE_NOOP("theme", "Stopping sync");
        break;
    case SyncResult::Success:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful");
        break;
    case SyncResult::Problem:
        text = QT_TRANSLATE_NOOP("theme", "Sync was successful but some files were ignored");
        break;
    case SyncResult::Error:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during sync");
        break;
    case SyncResult::SetupError:
        text = QT_TRANSLATE_NOOP("theme", "Error occurred during setup");
        break;
    case SyncResult::Paused:
        text = QT_TRANSLATE_NOOP("theme", "Sync is paused");
        break;
    }
    return text ? QCoreApplication::translate("theme", text) : QString();
}

QString Theme::developerStringInfo() const
{
    // Keeps the part before the first space: a platform name of "Abc 10" gives "Abc".
    const auto osName = Utility::platformName().section(QLatin1Char(' '), 0, 0);
    //: %1 is application name. %2 is the human version string. %3 is the operating system name. %4 is the platform name (wayland, x11, …)
    return tr("%1 Desktop Client Version %2 (%3 running on %4)")
        .arg(appNameGUI(), humanVersion(), osName, QGuiApplication::platformName());
}

QString Theme::about() const
{
    return developerStringInfo();
}

// Returns HTML, with the virtual files mode looked up at each call, so the text follows what is
// available at that moment.
QString Theme::aboutInfo() const
{
    return developerStringInfo()
        + tr("<p><small>Using virtual files plugin: %1</small></p>")
              .arg(Vfs::modeToString(bestAvailableVfsMode()))
        + QStringLiteral("<br>%1").arg(
            QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::aboutDetails() const
{
    return developerStringInfo()
        + tr("<p>This release was supplied by %1.</p>").arg(QStringLiteral(TOLVARY_BRAND_SUPPLIER))
        + gitSHA1();
}

// Builds the HTML line with revision, build time and libraries that aboutDetails appends. The link
// carries the full revision while the visible text is cut: "abcdef12" shows as "abcdef", and a
// revision of six characters or fewer shows whole.
QString Theme::gitSHA1() const
{
    const auto revision = QStringLiteral(TOLVARY_GIT_REVISION);
    const auto shortRevision = revision.size() < 7 ? revision : revision.left(6);
    // The context string is the lookup key in the translation files and has to stay exactly as it
    // is. All six values go into one arg call, so percent escapes in the address are not mistaken
    // for markers. The date and time are those of this source file's compilation, not of the final
    // link.
    return QCoreApplication::translate("brevoraTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(QStringLiteral(TOLVARY_BRAND_COMMIT_URL) + revision, shortRevision, QStringLiteral(__DATE__),
            QStringLiteral(__TIME__), QString::fromLatin1(qVersion()), QSslSocket::sslLibraryVersionString());
}

// Plain untranslated text, one fact per line. It gives both the Qt version loaded at run time and
// the one compiled against, since the two can differ with shared libraries.
QString Theme::versionSwitchOutput() const
{
    QString out;
    out += appNameGUI() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    out += QStringLiteral("Git revision ") + QStringLiteral(TOLVARY_GIT_REVISION) + QLatin1Char('\n');
    out += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion())
        + QStringLiteral(", built against Qt ") + QStringLiteral(QT_VERSION_STR) + QLatin1Char('\n');
    const auto platform = QGuiApplication::platformName();
    // The platform name is empty while no GUI application exists, and the line is then left out.
    if (!platform.isEmpty())
        out += QStringLiteral("Using Qt platform plugin '") + platform + QStringLiteral("'\n");
    out += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    out += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return out;
}

// Icons and images

QString Theme::systrayIconFlavor(bool mono) const
{
    if (!mono)
        return flavorColored;
    return Utility::hasDarkSystray() ? flavorWhite : flavorBlack;
}

// Looks in the cache first, then in the desktop's own icon theme, then in the bundled files. An
// icon for which no file was found stays null in the cache, so the next call searches again.
QIcon Theme::themeIcon(const QString &name, bool forTray) const
{
    const auto flavor = forTray ? systrayIconFlavor(_mono) : flavorColored;
    // The key joins name and flavour, such as "state-ok,white". A switch of tray colour or of the
    // monochrome setting therefore finds another entry, and the cache need not be cleared. Writing
    // through the reference fills the entry.
    auto &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (cached.isNull()) {
        // An icon of the same name in the desktop's theme takes precedence over the bundled files.
        if (QIcon::hasThemeIcon(name)) {
            cached = QIcon::fromTheme(name);
            return cached;
        }
        const QString base = themePrefix + flavor + QLatin1Char('/') + name;
        const bool recolor = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
        // Takes the pixmap by value, so recolouring touches only this copy. Null pixmaps, from
        // sizes that are not bundled, are skipped.
        const auto addPixmap = [&](QPixmap pixmap) {
            if (pixmap.isNull())
                return;
            if (recolor) {
                // The mask has its bits set where the pixmap is white. Drawing such a bitmap
                // paints the set bits in the pen colour, so only the white parts change. The
                // painter is gone at the end of this block, before the pixmap is added to the
                // icon.
                const auto mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
                QPainter painter(&pixmap);
                painter.setPen(ubuntuRecolorPen);
                painter.drawPixmap(pixmap.rect(), mask, mask.rect());
            }
            cached.addPixmap(pixmap);
        };
        // With SVG, one file is rendered at five sizes; with PNG, each size is a file of its own,
        // such as "state-ok-16.png". Either way QIcon later picks the closest size.
        if (shouldPreferSvg()) {
            const QString svg = base + QStringLiteral(".svg");
            for (int size : {16, 32, 64, 128, 256})
                addPixmap(renderSvg(svg, size));
        } else {
            for (int size : {16, 22, 32, 48, 64, 128, 256, 512, 1024})
                addPixmap(QPixmap(base + QLatin1Char('-') + QString::number(size) + QStringLiteral(".png")));
        }
    }
    // On macOS a mask icon is drawn as a template that the system tints for the menu bar. Only
    // monochrome tray icons may be masks, since coloured ones would lose their colours.
    cached.setIsMask(forTray && _mono);
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("Tolvary-icon"));
}

namespace {

    // The switch has no default, so a compiler can warn about a status added without an icon. Both
    // error states and values outside the enumeration end at "state-error". A folder being
    // prepared still shows "state-ok", and one that has not started shows "state-sync".
    QString syncStateIconName(SyncResult::Status status)
    {
        switch (status) {
        case SyncResult::Undefined:
        case SyncResult::Problem:
            return QStringLiteral("state-warning");
        case SyncResult::NotYetStarted:
        case SyncResult::SyncRunning:
            return QStringLiteral("state-sync");
        case SyncResult::SyncPrepare:
        case SyncResult::Success:
            return QStringLiteral("state-ok");
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            return QStringLiteral("state-pause");
        case SyncResult::SetupError:
        case SyncResult::Error:
            break;
        }
        return QStringLiteral("state-error");
    }

} // namespace

QIcon Theme::syncStateIcon(SyncResult::Status status, bool forTray) const
{
    return themeIcon(syncStateIconName(status), forTray);
}

// Differs from syncStateIcon in one case: a setup error shows the offline icon instead of the
// error icon. It asks for the non-tray flavour.
QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    if (status == SyncResult::SetupError)
        return themeIcon(QStringLiteral("state-offline"));
    return themeIcon(syncStateIconName(status));
}

QIcon Theme::folderOfflineIcon(bool forTray) const
{
    return themeIcon(QStringLiteral("state-offline"), forTray);
}

// Takes a file name with its extension, unlike themeIcon, and loads it afresh on each call without
// using the cache.
QIcon Theme::uiThemeIcon(const QString &iconName, bool darkBackground) const
{
    const QString path =
        themePrefix + (darkBackground ? QStringLiteral("white/") : QStringLiteral("black/")) + iconName;
    return QIcon(QPixmap(path));
}

// Gives a resource path rather than an icon. The size matters only with PNG files: "state-ok" at
// 16 gives "colored/state-ok-16.png" under the prefix. If that file does not exist, the result is
// the same base name with ".svg", and that one is not checked for existence.
QString Theme::themeImagePath(const QString &name, int size, bool forTray) const
{
    // Only an unbranded build follows the tray's flavour here; a branded one keeps the coloured
    // images even for the tray.
    const auto flavor = (forTray && !isBranded()) ? systrayIconFlavor(_mono) : flavorColored;
    const bool svg = shouldPreferSvg();
    QString base = themePrefix + flavor + QLatin1Char('/') + name;
    if (size >= 1 && !svg)
        base += QLatin1Char('-') + QString::number(size);
    if (svg)
        return base + QStringLiteral(".svg");
    const QString png = base + QStringLiteral(".png");
    return QFile::exists(png) ? png : base + QStringLiteral(".svg");
}

// This getter and the ones after it turn an image path into a URL, "qrc:" for bundled files, so
// that it can be loaded by URL. Those that pass a size get the matching PNG; with an SVG icon set
// the size has no effect.
QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}
QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}
QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}
QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}
QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}
QUrl Theme::statusBusyImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), 16));
}
QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}
QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}
QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}
QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}
QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}
QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}
QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}
QUrl Theme::offline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}
QUrl Theme::ok() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}
QUrl Theme::error() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error")));
}
QUrl Theme::sync() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync")));
}
QUrl Theme::pause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause")));
}
QUrl Theme::warning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning")));
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

// Emits even when the value stays the same, unlike the setters above, so a slot must not set the
// value again without a check of its own.
void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

// Checks the directory that suits the tray right now, white or black, so a brand that ships only
// one of them can get a different answer after a change of tray colour.
bool Theme::monoIconsAvailable() const
{
    return QDir(themePrefix + systrayIconFlavor(true) + QLatin1Char('/')).exists();
}

// A given device decides by its own pixel ratio; with null the primary screen stands in, and with
// no screen at all the answer is false.
bool Theme::isHidpi(QPaintDevice *device)
{
    if (device)
        return device->devicePixelRatioF() > 1;
    const auto *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    if (!isHidpi(device))
        return fileName;
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fileName;
    auto candidate = fileName;
    candidate.insert(dot, QStringLiteral("@2x"));
    return QFile::exists(candidate) ? candidate : fileName;
}

// The flavour contrasts with the background: white icons on dark colours, black ones on light.
QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device)
{
    const auto flavor = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePrefix + flavor + iconName, device);
}

// Uses the name of the enumeration value as the file name, so renaming a value means renaming its
// image. The result has three forms: an invalid variant when the value or file is unknown, the key
// as text when the file exists but is not a loadable image, and otherwise the pixmap.
QVariant Theme::customMedia(CustomMediaType type) const
{
    const auto key = QString::fromLatin1(QMetaEnum::fromType<CustomMediaType>().valueToKey(type));
    const QString path = themePrefix + QStringLiteral("colored/") + key + QStringLiteral(".png");
    if (key.isEmpty() || !QFile::exists(path))
        return {};
    const QPixmap pixmap(path);
    if (pixmap.isNull())
        return key;
    return pixmap;
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded())
        return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard-brevora.png")));
    if (shouldPreferSvg()) {
        const QIcon logo(themePrefix + QStringLiteral("colored/wizard_logo.svg"));
        const auto *screen = QGuiApplication::primaryScreen();
        const bool dense = screen && screen->devicePixelRatio() > 1;
        const auto bounds = dense ? QSize(400, 200) : QSize(200, 100);
        // actualSize fits the logo into the bounds and never exceeds them, so a logo with other
        // proportions is not stretched.
        return logo.pixmap(logo.actualSize(bounds));
    }
    return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard_logo.png")));
}

QPixmap Theme::wizardHeaderLogo() const
{
    if (shouldPreferSvg()) {
        const QIcon logo(themePrefix + QStringLiteral("colored/wizard_logo.svg"));
        return logo.pixmap(logo.actualSize(QSize(128, 64)));
    }
    return QPixmap(hidpiFileName(themePrefix + QStringLiteral("colored/wizard_logo.png")));
}

QPixmap Theme::wizardHeaderBanner() const
{
    const auto color = wizardHeaderBackgroundColor();
    if (!color.isValid())
        return {};
    // The base size holds for 96 dots per inch and only ever grows. At 144 the factor is 1.5 and
    // the banner becomes 1125 by 117; below 96, or with no screen, it stays 750 by 78.
    QSize size(750, 78);
    if (const auto *screen = QGuiApplication::primaryScreen()) {
        const auto factor = screen->logicalDotsPerInch() / 96.0;
        if (factor > 1)
            size = QSize(qRound(size.width() * factor), qRound(size.height() * factor));
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

// Colours

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(QStringLiteral("#035a85"));
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(QStringLiteral("#ffffff"));
}

QColor Theme::defaultColor()
{
    return QColor(QStringLiteral("#0082c9"));
}

// Returns 0 for white and 1 for black, weighting the channels by how bright they look to the eye.
// For the default colour #0082c9 the channels are 0, 130 and 201, the weighted sum is about 99.2,
// and the darkness is about 0.61.
double Theme::getColorDarkness(const QColor &color)
{
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

bool Theme::isDarkColor(const QColor &color)
{
    // The limit itself counts as light: grey 128 gives about 0.498 and is light, grey 127 gives
    // about 0.502 and is dark.
    return getColorDarkness(color) > 0.5;
}

QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? darkBackgroundLinkColor
                                        : applicationPalette().color(QPalette::Link);
}

QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(applicationPalette().color(QPalette::Base));
}

// Changes the text in place. The pattern matches a plain link opening as well as one this method
// has already coloured, so a second call replaces the colour instead of adding another style. This
// relies on color.name() giving "#" and six hex digits; changing the replacement's quotes or
// spacing would break the match. Links with other attributes before the address are left alone.
void Theme::replaceLinkColorString(QString &linkString, const QColor &color)
{
    static const QRegularExpression linkOpening(
        QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(color.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, applicationPalette().color(QPalette::Base));
}

// Takes the path of an SVG file and expects a dark drawing, which is used as it is on light
// backgrounds and inverted on dark ones.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    const auto plain = renderSvgImage(name, 64);
    auto inverted = plain;
    // InvertRgb leaves the alpha channel alone, so the transparent background stays transparent.
    inverted.invertPixels(QImage::InvertRgb);

    const auto normal = QPixmap::fromImage(isDarkColor(palette.color(QPalette::Base)) ? inverted : plain);
    // The selected variant follows the highlighted text's colour, not the background, so the
    // choice is reversed: dark text takes the plain drawing, light text the inverted one. With a
    // white base and white highlighted text, normal is plain and selected is inverted.
    const auto selected =
        QPixmap::fromImage(isDarkColor(palette.color(QPalette::HighlightedText)) ? plain : inverted);

    QIcon icon;
    // Every mode gets the normal image for the Off state and the selected one for On, so a widget
    // shows the selected variant by drawing the icon in the On state.
    for (auto mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled}) {
        icon.addPixmap(normal, mode, QIcon::Off);
        icon.addPixmap(selected, mode, QIcon::On);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, applicationPalette());
}

// Works on any image format Qt can load, at the file's own size. A file that fails to load gives a
// null image, which passes through as a null pixmap.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    QImage image(name);
    if (isDarkColor(palette.color(QPalette::Base)))
        image.invertPixels(QImage::InvertRgb);
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, applicationPalette());
}

// The keys are the names by which users of the map look up colours, so renaming one breaks them
// without a compile error. The map is a snapshot and has to be fetched again after
// systemPaletteChanged.
QVariantMap Theme::systemPalette() const
{
    const auto palette = applicationPalette();
    const auto group = palette.currentColorGroup();
    const auto color = [&](QPalette::ColorRole role) {
        return QVariant::fromValue(palette.color(group, role));
    };
    return {
        {QStringLiteral("base"), color(QPalette::Base)},
        {QStringLiteral("alternateBase"), color(QPalette::AlternateBase)},
        {QStringLiteral("text"), color(QPalette::Text)},
        {QStringLiteral("toolTipBase"), color(QPalette::ToolTipBase)},
        {QStringLiteral("toolTipText"), color(QPalette::ToolTipText)},
        {QStringLiteral("brightText"), color(QPalette::BrightText)},
        {QStringLiteral("buttonText"), color(QPalette::ButtonText)},
        {QStringLiteral("button"), color(QPalette::Button)},
        {QStringLiteral("highlightedText"), color(QPalette::HighlightedText)},
        {QStringLiteral("placeholderText"), color(QPalette::PlaceholderText)},
        {QStringLiteral("windowText"), color(QPalette::WindowText)},
        {QStringLiteral("window"), color(QPalette::Window)},
        {QStringLiteral("dark"), color(QPalette::Dark)},
        {QStringLiteral("highlight"), color(QPalette::Highlight)},
        {QStringLiteral("light"), color(QPalette::Light)},
        {QStringLiteral("link"), color(QPalette::Link)},
        {QStringLiteral("midlight"), color(QPalette::Midlight)},
        {QStringLiteral("mid"), color(QPalette::Mid)},
        {QStringLiteral("linkVisited"), color(QPalette::LinkVisited)},
        {QStringLiteral("shadow"), color(QPalette::Shadow)},
    };
}

bool Theme::darkMode() const
{
    // Tries the hookup again, in case the theme was built before the application object; otherwise
    // darkModeChanged would never be emitted.
    connectToPaletteSignal();
    // Qt 6.4 reports no colour scheme, so the palette decides.
    return isDarkColor(applicationPalette().color(QPalette::Window));
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
}

// The flag is set only once an application exists, so earlier calls do nothing and a later one can
// still succeed. The method is const so that darkMode() can call it, hence the cast for the event
// filter.
void Theme::connectToPaletteSignal() const
{
    if (_paletteSignalConnected)
        return;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(const_cast<Theme *>(this));
        _paletteSignalConnected = true;
    }
}

// A filter on the application object sees the events of every object in the main thread, so the
// receiver is compared as well as the event type; otherwise one palette change could be announced
// many times.
bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // Qt 6.4 has no colour-scheme signal; a palette change is how a scheme switch shows up.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        // Both signals go out at each palette change, even if light or dark stays the same, so
        // slots should read darkMode() again.
        emit systemPaletteChanged(applicationPalette());
        emit darkModeChanged();
    }
    // The base class returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

// Brands

TolvaryTheme::TolvaryTheme() = default;
TolvaryTheme::~TolvaryTheme() = default;

BrevoraTheme::BrevoraTheme() = default;
BrevoraTheme::~BrevoraTheme() = default;

// Replaces the empty hint of the base class; instance() builds a TolvaryTheme, which is not
// affected by this.
QString BrevoraTheme::wizardUrlHint() const
{
    return QStringLiteral(TOLVARY_BRAND_FAMILY_TRIAL_URL);
}

} // namespace HVC
