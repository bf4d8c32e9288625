// The branding object: product names and versions, endpoints, feature switches, about texts,
// and the icons, images and colours the user interface shows.
#pragma once

#include "syncresult.h"
#include "tolvarysynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QUrl>
#include <QVariantMap>

// Gives the rest of the program one object to ask for names, links, switches, texts, pictures and
// colours, both from C++ and, through its properties, from QML. Properties marked CONSTANT have no
// change signal, so a QML binding to them is not evaluated again; the four wizard values, the
// palette and the dark mode have one. The wizard writes its values through slots and reads them
// back from the same object, so both sides have to use the shared instance. Brands are subclasses,
// and wizardUrlHint() is the one getter they can override.
class QPaintDevice;

namespace HVC {

// One per process (instance()), never destroyed. Belongs to the main thread: the icon cache and
// the wizard values take no lock. Answers depend on the product, never on the user's settings,
// except where a value says it reads the configuration.
class TOLVARYSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY
            overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY
            forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE
            setStartLoginFlowAutomatically NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    // The numbers are written out, so a new entry can be added without moving the existing ones.
    enum CustomMediaType {
        hVSetupTop = 0,
        hVSetupSide = 1,
        hVSetupBottom = 2,
        hVSetupResultTop = 3,
    };
    // Registers the enum with the meta-object, which lets QML and QMetaEnum turn its values into
    // names and back.
    Q_ENUM(CustomMediaType)

    // Every branded image lives below this resource prefix.
    static const QString themePrefix;

    // Callers get a plain pointer to the shared object and must not delete it, since the wizard
    // values and the icon cache live in it.
    static Theme *instance();
    ~Theme() override;

    // Identity.
    QString appNameGUI() const;
    QString appName() const;
    bool isBranded() const;
    QString version() const;
    QString versionSuffix() const;
    QString configFileName() const;
    QString defaultServerFolder() const;
    QString defaultClientFolder() const;
    QString quotaBaseFolder() const;
    qint64 newBigFolderSizeLimit() const;
    bool forceSystemNetworkProxy() const;

    // Endpoints.
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    // Placeholder of the setup page's server-address field; empty unless a brand has one.
    virtual QString wizardUrlHint() const;

    // Feature switches.
    bool singleSyncFolder() const;
    bool multiAccount() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    QString forceConfigAuthType() const;
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    // 0: user name, 1: e-mail, 2: customUserID().
    int userIDType() const;
    QString customUserID() const;
    QString userIDHint() const;
    bool showVirtualFilesOption() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool disableVirtualFilesSyncFolder() const;
    bool displayLegacyImportDialog() const;

    // Values the setup wizard sets and reads back.
    QString overrideServerUrl() const;
    bool forceOverrideServerUrl() const;
    // Has neither a property nor a change signal, so a caller has to ask again after the override
    // address changes.
    bool multipleOverrideServers() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;

    // Texts.
    QString statusHeaderText(SyncResult::Status status) const;
    QString developerStringInfo() const;
    QString about() const;
    QString aboutInfo() const;
    QString aboutDetails() const;
    QString gitSHA1() const;
    // What "--version" prints, one line each.
    QString versionSwitchOutput() const;

    // Icons and images.
    QIcon themeIcon(const QString &name, bool forTray = false) const;
    // A QIcon suits widgets; the getters that return a QUrl serve QML, where an image source is a
    // URL.
    QIcon applicationIcon() const;
    QIcon syncStateIcon(SyncResult::Status status, bool forTray = false) const;
    QIcon folderStateIcon(SyncResult::Status status) const;
    // The property of the same name calls this with the default argument, so QML receives the icon
    // that is not meant for the tray.
    QIcon folderOfflineIcon(bool forTray = false) const;
    QIcon uiThemeIcon(const QString &iconName, bool darkBackground) const;
    // A size below 1 means no size.
    QString themeImagePath(const QString &name, int size = -1, bool forTray = false) const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    // Neither a property nor invokable, from here to warning(), so QML cannot call these directly;
    // C++ code has to pass the URL on.
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;
    QUrl offline() const;
    QUrl ok() const;
    QUrl error() const;
    QUrl sync() const;
    QUrl pause() const;
    QUrl warning() const;
    // "white" or "black" for monochrome tray icons (after the menu bar's darkness), else "colored".
    QString systrayIconFlavor(bool mono) const;
    bool systrayUseMonoIcons() const;
    // Neither a slot nor a property writer, unlike the wizard setters, so only C++ code can call
    // it directly.
    void setSystrayUseMonoIcons(bool mono);
    bool monoIconsAvailable() const;
    static bool isHidpi(QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    static QString hidpiFileName(
        const QString &iconName, const QColor &backgroundColor, QPaintDevice *device = nullptr);
    // A QVariant can carry different kinds of value, such as a text or a pixmap, so check the type
    // received before converting it.
    QVariant customMedia(CustomMediaType type) const;
    // QPixmap needs a running QGuiApplication, so this getter and the two after it are not for a
    // console program.
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;

    // Colours.
    QColor wizardHeaderTitleColor() const;
    QColor wizardHeaderBackgroundColor() const;
    // Static although a property reads it, so C++ code can ask for the colour without a Theme
    // object.
    static QColor defaultColor();
    // Q_INVOKABLE makes this and isDarkColor() callable from QML; the other static colour helpers
    // are for C++ only.
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    // Works on the caller's string through the reference and returns nothing; keep a copy if the
    // original text is still needed.
    static void replaceLinkColorString(QString &linkString, const QColor &color);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);
    // A map from names to values, because QML can look up its entries by name.
    QVariantMap systemPalette() const;
    bool darkMode() const;

public slots:
    // The four wizard setters are both slots and the WRITE functions of their properties, so an
    // assignment in QML ends up here too.
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    void systemPaletteHasChanged();

signals:
    void systrayUseMonoIconsChanged(bool mono);
    // Carries a QPalette while the property holds a QVariantMap, so QML reads systemPalette()
    // again instead of using the argument.
    void systemPaletteChanged(const QPalette &palette);
    // Separate from the palette signal because a palette can change, for instance in its accent
    // colour, while dark mode stays as it was.
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    // Protected, so outside code cannot create a plain Theme and goes through instance() or a
    // brand.
    Theme();
    // Qt calls this for objects that have the theme installed as event filter, before they see the
    // event themselves; returning true would keep the event from them.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Connects the palette-change notification once, and only in a graphical application.
    void connectToPaletteSignal() const;
    // Takes and returns nothing, so its outcome can only be kept in the object's state.
    void updateMultipleOverrideServers();

    // Starts as false; systrayIconFlavor() answers "colored" when given that value.
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Mutable because connectToPaletteSignal() is const. Without this memory, a repeated
    // connection would make Qt deliver one palette change several times.
    mutable bool _paletteSignalConnected = false;
    // Mutable so that const icon getters can fill it. A key must include everything that alters
    // the picture, because a hit returns the stored icon as it is.
    mutable QHash<QString, QIcon> _iconCache;
};

// The product brand; the theme instance() creates. Reports Theme's meta-object.
class TOLVARYSYNC_EXPORT TolvaryTheme : public Theme
{
public:
    // Public, unlike the base constructor. An object built directly has its own wizard values and
    // icon cache, which users of instance() never see.
    TolvaryTheme();
    ~TolvaryTheme() override;
};

// The family brand: available, never created by instance().
class TOLVARYSYNC_EXPORT BrevoraTheme : public Theme
{
    Q_OBJECT

public:
    // Q_OBJECT gives this brand its own meta-object, so qobject_cast can tell it from other
    // themes.
    BrevoraTheme();
    ~BrevoraTheme() override;
    QString wizardUrlHint() const override;
};

} // namespace HVC
