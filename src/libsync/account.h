// One user account on one server: its URL and WebDAV paths, credentials, network access with
// cookies, proxy and SSL handling, the server's capabilities and version, and the server-feature
// objects that hang off it.
#pragma once

#include "abstractcredentials.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "placeholdercreateinfo.h"
#include "syncenums.h"
#include "tolvarysynclib.h"
#include "updatechannel.h"

#include <QAuthenticator>
#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWeakPointer>

#include <cstdint>
#include <memory>

class QHttpMultiPart;
class QIODevice;
class QJsonDocument;
class QNetworkReply;

namespace HVC {

class Account;
class ClientStatusReporting;
class PushNotifications;
class SyncJournalDb;
class SimpleNetworkJob;
class SyncJournalDb;
class UserStatusConnector;

using AccountPtr = QSharedPointer<Account>;

// How the program decides SSL errors for an account (it shows the certificate and asks).
class TOLVARYSYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler();
    // True to accept the errors; then `certs` receives what the account shall remember as
    // approved. May run a nested event loop.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf,
        QList<QSslCertificate> *certs, AccountPtr account) = 0;
};

// Made only through create() and held through AccountPtr; it knows itself through a weak pointer,
// and what it owns refers back to it weakly, so the last AccountPtr destroys it. Owns its
// credentials, SSL error handler, encryption object, client status reporting and push object;
// shares its access manager (and the cookie jar inside) with the jobs still using it. Main
// thread only.
class TOLVARYSYNC_EXPORT Account : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId)
    Q_PROPERTY(QString davUser READ davUser WRITE setDavUser)
    Q_PROPERTY(QString davDisplayName READ davDisplayName WRITE setDavDisplayName)
    Q_PROPERTY(QString prettyName READ prettyName NOTIFY prettyNameChanged)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(bool e2eEncryptionKeysGenerationAllowed READ e2eEncryptionKeysGenerationAllowed WRITE
            setE2eEncryptionKeysGenerationAllowed)
    Q_PROPERTY(bool askUserForMnemonic READ askUserForMnemonic WRITE setAskUserForMnemonic NOTIFY
            askUserForMnemonicChanged)
    Q_PROPERTY(QNetworkProxy::ProxyType proxyType READ proxyType WRITE setProxyType NOTIFY proxyTypeChanged)
    Q_PROPERTY(QString proxyHostName READ proxyHostName WRITE setProxyHostName NOTIFY proxyHostNameChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxyPortChanged)
    Q_PROPERTY(bool proxyNeedsAuth READ proxyNeedsAuth WRITE setProxyNeedsAuth NOTIFY proxyNeedsAuthChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxyUserChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxyPasswordChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting uploadLimitSetting READ uploadLimitSetting WRITE
            setUploadLimitSetting NOTIFY uploadLimitSettingChanged)
    Q_PROPERTY(AccountNetworkTransferLimitSetting downloadLimitSetting READ downloadLimitSetting WRITE
            setDownloadLimitSetting NOTIFY downloadLimitSettingChanged)
    Q_PROPERTY(unsigned int uploadLimit READ uploadLimit WRITE setUploadLimit NOTIFY uploadLimitChanged)
    Q_PROPERTY(
        unsigned int downloadLimit READ downloadLimit WRITE setDownloadLimit NOTIFY downloadLimitChanged)
    Q_PROPERTY(bool enforceUseHardwareTokenEncryption READ enforceUseHardwareTokenEncryption NOTIFY
            enforceUseHardwareTokenEncryptionChanged)
    Q_PROPERTY(QString encryptionHardwareTokenDriverPath READ encryptionHardwareTokenDriverPath NOTIFY
            encryptionHardwareTokenDriverPathChanged)
    Q_PROPERTY(QByteArray encryptionCertificateFingerprint READ encryptionCertificateFingerprint WRITE
            setEncryptionCertificateFingerprint NOTIFY encryptionCertificateFingerprintChanged)

public:
    // The kind of a transfer limit; the two negative values are only ever read from old settings.
    enum class AccountNetworkTransferLimitSetting {
        LegacyGlobalLimit = -2,
        AutoLimit = -1,
        NoLimit = 0,
        ManualLimit = 1,
    };
    Q_ENUM(AccountNetworkTransferLimitSetting)

    static AccountPtr create();
    ~Account() override;

    AccountPtr sharedFromThis();
    AccountPtr sharedFromThis() const;
    // Stores the weak self pointer and sets up the user-status connector.
    void setSharedThis(AccountPtr sharedThis);

    ClientSideEncryption *e2e();
    AbstractCredentials *credentials() const;

    // Identity.
    QString id() const { return _id; }
    void setId(const QString &id) { _id = id; }
    // The stored DAV user, else the credentials' user.
    QString davUser() const;
    void setDavUser(const QString &newDavUser);
    // The DAV user as stored, without that fallback: what the account registry persists.
    QString storedDavUser() const { return _davUser; }
    QString davDisplayName() const { return _displayName; }
    void setDavDisplayName(const QString &newDisplayName);
    QImage avatar() const { return _avatarImg; }
    void setAvatar(const QImage &img);
    QString userFromCredentials() const;

    // Names for the user interface.
    QString displayName() const;
    QString shortcutName() const;
    QString prettyName() const;
    QString userIdAtHostWithPort() const;

    // Server URL; a public share link sets the server and the share token.
    QUrl url() const { return _url; }
    void setUrl(const QUrl &url);
    QUrl publicShareLinkUrl() const { return _publicShareLinkUrl; }
    bool isPublicShareLink() const { return _isPublicLink; }
    void setUserVisibleHost(const QString &host);

    // WebDAV paths and URLs.
    static QString davPathBase();
    QString davPathRoot() const;
    QString davPath() const;
    QUrl davUrl() const;
    QUrl deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const;

    // Colours derived from the server theme.
    QColor serverColor() const { return _serverColor; }
    QColor headerColor() const { return _serverColor; }
    QColor headerTextColor() const { return _serverTextColor; }
    // The colours the account registry restores; the capabilities set them otherwise.
    void setServerColors(const QColor &color, const QColor &textColor)
    {
        _serverColor = color;
        _serverTextColor = textColor;
    }
    QColor accentColor() const;

    // Per-account settings of the credentials, keyed "<authType>_<key>".
    QVariant credentialSetting(const QString &key) const;
    void setCredentialSetting(const QString &key, const QVariant &value);
    // The whole map, for the account registry that persists it.
    QVariantMap credentialSettings() const { return _settingsMap; }
    void setCredentialSettings(const QVariantMap &settings) { _settingsMap = settings; }

    // Server state.
    const Capabilities &capabilities() const { return _capabilities; }
    void setCapabilities(const QVariantMap &caps);
    void updateServerColors();
    void updateServerSubcription();
    void updateDesktopEnterpriseChannel();
    void updateServerHasIntegration();

    QString serverVersion() const { return _serverVersion; }
    void setServerVersion(const QString &version);
    // major * 65536 + minor * 256 + patch; 0 while unknown.
    int serverVersionInt() const;
    bool serverVersionUnsupported() const;
    bool serverHasMountRootProperty() const;
    bool secureFileDropSupported() const;
    bool isUsernamePrefillSupported() const;
    bool isChecksumRecalculateRequestSupported() const;
    int checksumRecalculateServerVersionMinSupportedMajor() const { return 24; }
    bool bulkUploadNeedsLegacyChecksumHeader() const;

    bool shouldSkipE2eeMetadataChecksumValidation() const { return false; }
    void resetShouldSkipE2eeMetadataChecksumValidation();
    // The persisted flag, for the account registry.
    bool skipE2eeMetadataChecksumValidation() const { return _skipE2eeMetadataChecksumValidation; }
    void setSkipE2eeMetadataChecksumValidation(bool skip) { _skipE2eeMetadataChecksumValidation = skip; }

    // Feature connectors.
    void trySetupPushNotifications();
    void setPushNotificationsReconnectInterval(int interval);
    PushNotifications *pushNotifications() const;
    void trySetupClientStatusReporting();
    void reportClientStatus(ClientStatusReportingStatus status) const;
    void setupUserStatusConnector();
    std::shared_ptr<UserStatusConnector> userStatusConnector() const { return _userStatusConnector; }

    // Network access.
    void setCredentials(AbstractCredentials *cred);
    QNetworkAccessManager *networkAccessManager() const;
    QSharedPointer<QNetworkAccessManager> sharedNetworkAccessManager() const { return _networkAccessManager; }
    void resetNetworkAccessManager();
    // Reports credentials the server no longer accepts: starts reading the app password (for
    // the remote-wipe check), then emits invalidCredentials (the program asks the user again).
    void handleInvalidCredentials();

    // The keychain copy of the app password of a browser login. Written at most once per account
    // life (until a deletion), read back through appPasswordRetrieved, removed at sign-out. All
    // three use the credentials' user name, so the entry written is the one deleted. Each starts
    // one keychain job and returns; outcomes are only logged.
    void writeAppPasswordOnce(const QString &appPassword);
    void retrieveAppPassword();
    void deleteAppPassword();

    // What this device accepted of the account's encrypted folders, kept beyond the journal of
    // any one sync folder so that a folder connected anew is held to it: an owner-only store in
    // the configuration directory named after the user and the server (folder records only, no
    // keys). Accounts of one user and server share it. Null when it cannot be opened. Main
    // thread only.
    SyncJournalDb *e2eeTrustStore();
    QString e2eeTrustStorePath() const;
    // Another place for the store (a test's device); closes the one open.
    void setE2eeTrustStorePath(const QString &path);

    // Where the cookies of this account are kept: "cookies<id>.db" in the configuration directory.
    QString cookieJarPath();
    void clearCookieJar();
    // Lets another access manager share the cookies. The account keeps owning the jar; when it
    // goes, the borrower gets an empty jar of its own instead of a dangling one.
    void lendCookieJarTo(QNetworkAccessManager *guiQnam);

    // Every request of the account goes out here. A URL of another scheme, host or port than
    // the account's is sent without the account's credentials and client certificate.
    QNetworkReply *sendRawRequest(const QByteArray &verb, const QUrl &url,
        QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    QNetworkReply *sendRawRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data);
    QNetworkReply *sendRawRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data);
    // A running job for one request whose reply the caller handles (finishedSignal).
    SimpleNetworkJob *sendRequest(const QByteArray &verb, const QUrl &url,
        QNetworkRequest req = QNetworkRequest(), QIODevice *data = nullptr);
    // Whether the URL points at the account's own server (scheme, host and port).
    bool isAccountOrigin(const QUrl &url) const;

    QSslConfiguration getOrCreateSslConfig();
    void setSslConfiguration(const QSslConfiguration &config);
    QSslConfiguration sslConfiguration() const { return _sslConfiguration; }

    // Certificates the user accepted (persisted by the registry) and refused (this run only).
    // Only these lists change; the system's trust store is never touched.
    void setApprovedCerts(QList<QSslCertificate> certs);
    void addApprovedCerts(QList<QSslCertificate> certs);
    QList<QSslCertificate> approvedCerts() const { return _approvedCerts; }
    void resetRejectedCertificates();
    QList<QSslCertificate> rejectedCertificates() const { return _rejectedCertificates; }
    void setSslErrorHandler(AbstractSslErrorHandler *handler);

    // Flags the program sets.
    bool http2Detected() const { return _http2Detected; }
    void setHttp2Detected(bool detected) { _http2Detected = detected; }
    bool isRemoteWipeRequested() const { return _isRemoteWipeRequested; }
    void setRemoteWipeRequested(bool requested) { _isRemoteWipeRequested = requested; }

    // Proxy, bandwidth and encryption settings.
    bool trustCertificates() const { return _trustCertificates; }
    void setTrustCertificates(bool trust) { _trustCertificates = trust; }
    bool e2eEncryptionKeysGenerationAllowed() const { return _e2eEncryptionKeysGenerationAllowed; }
    void setE2eEncryptionKeysGenerationAllowed(bool allowed)
    {
        _e2eEncryptionKeysGenerationAllowed = allowed;
    }
    bool askUserForMnemonic() const { return _askUserForMnemonic; }
    // Whether the identity must live on a PKCS#11 token, and the token module's file; off and
    // empty unless the account's settings say otherwise.
    bool enforceUseHardwareTokenEncryption() const { return _enforceUseHardwareTokenEncryption; }
    void setEnforceUseHardwareTokenEncryption(bool enforce);
    QString encryptionHardwareTokenDriverPath() const { return _encryptionHardwareTokenDriverPath; }
    void setEncryptionHardwareTokenDriverPath(const QString &driverPath);
    QByteArray encryptionCertificateFingerprint() const { return _encryptionCertificateFingerprint; }
    void setEncryptionCertificateFingerprint(const QByteArray &fingerprint);

    QNetworkProxy::ProxyType proxyType() const { return _proxyType; }
    void setProxyType(QNetworkProxy::ProxyType proxyType);
    QString proxyHostName() const { return _proxyHostName; }
    void setProxyHostName(const QString &hostName);
    int proxyPort() const { return _proxyPort; }
    void setProxyPort(int port);
    bool proxyNeedsAuth() const { return _proxyNeedsAuth; }
    void setProxyNeedsAuth(bool needsAuth);
    QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    // Each field as its setter does, then the whole proxy onto the access manager.
    void setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &hostName, int port,
        bool needsAuth, const QString &user, const QString &password);

    AccountNetworkTransferLimitSetting uploadLimitSetting() const { return _uploadLimitSetting; }
    void setUploadLimitSetting(AccountNetworkTransferLimitSetting setting);
    AccountNetworkTransferLimitSetting downloadLimitSetting() const { return _downloadLimitSetting; }
    void setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting);
    unsigned int uploadLimit() const { return _uploadLimit; }
    void setUploadLimit(unsigned int limit);
    unsigned int downloadLimit() const { return _downloadLimit; }
    void setDownloadLimit(unsigned int limit);

    bool serverHasValidSubscription() const { return _serverHasValidSubscription; }
    void setServerHasValidSubscription(bool valid) { _serverHasValidSubscription = valid; }
    UpdateChannel enterpriseUpdateChannel() const { return _enterpriseUpdateChannel; }
    void setEnterpriseUpdateChannel(const UpdateChannel &channel) { _enterpriseUpdateChannel = channel; }
    bool serverHasIntegration() const { return _serverHasIntegration; }

    // TLS session of the last server probe, kept for the SSL information (CheckServerJob).
    QSslCipher sessionCipher() const { return _sessionCipher; }
    void setSessionCipher(const QSslCipher &cipher) { _sessionCipher = cipher; }
    QByteArray sessionTicket() const { return _sessionTicket; }
    void setSessionTicket(const QByteArray &ticket) { _sessionTicket = ticket; }
    QList<QSslCertificate> peerCertificateChain() const { return _peerCertificateChain; }
    void setPeerCertificateChain(const QList<QSslCertificate> &chain) { _peerCertificateChain = chain; }

    // Fills the current capabilities' editor list from the server; both arguments come from the
    // capabilities and only enable the request (the URL is not requested). Nothing when either is empty.
    void fetchDirectEditors(const QUrl &directEditingURL, const QString &directEditingETag);
    // Asks the server to revoke the account's app password; the outcome is only logged.
    void deleteAppToken();

    // File locks. One request runs per file and requested state; the outcome arrives as
    // lockFileSuccess or lockFileError, naming the journal and the path of the request, since
    // several folders of the account may have requests in flight. The queries read the folder's journal (paths relative to
    // the folder's root); a journal that cannot answer reads as unlocked and not unlockable.
    void setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
        const QString &localSyncPath, const QString &etag, HVC::SyncJournalDb *journal,
        HVC::SyncFileItemEnums::LockStatus lockStatus, HVC::SyncFileItemEnums::LockOwnerType lockOwnerType);
    SyncFileItemEnums::LockStatus fileLockStatus(
        SyncJournalDb *journal, const QString &folderRelativePath) const;
    bool fileCanBeUnlocked(SyncJournalDb *journal, const QString &folderRelativePath) const;

public slots:
    // Lists subPath (below the DAV root) into `promise`: one record per entry that the journal
    // does not know and the user may read, then finishes it. Invoked by name; the caller keeps
    // the promise alive until it is finished.
    void listRemoteFolder(QPromise<HVC::PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
        const QString &subPath, HVC::SyncJournalDb *journalForFolder);

    void clearQNAMCache();
    void slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors);
    void setAskUserForMnemonic(bool ask);

signals:
    // Data moved on one of the account's transfers. No job's time-out follows it: one job's
    // activity never keeps another job alive.
    void propagatorNetworkActivity();
    void invalidCredentials();
    void credentialsFetched(HVC::AbstractCredentials *credentials);
    void credentialsAsked(HVC::AbstractCredentials *credentials);
    void proxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void wantsAccountSaved(HVC::AccountPtr acc);
    void wantsFoldersSynced();
    void serverVersionChanged(HVC::AccountPtr account, const QString &newVersion, const QString &oldVersion);
    void accountChangedAvatar();
    void accountChangedDisplayName();
    void prettyNameChanged();
    void askUserForMnemonicChanged();
    void enforceUseHardwareTokenEncryptionChanged();
    void encryptionHardwareTokenDriverPathChanged();
    void appPasswordRetrieved(const QString &appPassword);
    void pushNotificationsReady(HVC::AccountPtr account);
    void pushNotificationsDisabled(HVC::AccountPtr account);
    void userStatusChanged();
    void serverUserStatusChanged();
    void capabilitiesChanged();
    void lockFileSuccess(HVC::SyncJournalDb *journal, const QString &serverRelativePath);
    void lockFileError(
        const QString &message, HVC::SyncJournalDb *journal, const QString &serverRelativePath);
    void networkProxySettingChanged();
    void proxyTypeChanged();
    void proxyHostNameChanged();
    void proxyPortChanged();
    void proxyNeedsAuthChanged();
    void proxyUserChanged();
    void proxyPasswordChanged();
    void uploadLimitSettingChanged();
    void downloadLimitSettingChanged();
    void uploadLimitChanged();
    void downloadLimitChanged();
    void termsOfServiceNeedToBeChecked();
    void encryptionCertificateFingerprintChanged();
    void userCertificateNeedsMigrationChanged();
    void rootFolderQuotaChanged(int64_t usedBytes, int64_t availableBytes);

protected slots:
    void slotCredentialsFetched();
    void slotCredentialsAsked();

protected slots:
    void slotDirectEditingRecieved(const QJsonDocument &json);

private slots:
    void removeLockStatusChangeInprogress(
        const QString &serverRelativePath, HVC::SyncFileItemEnums::LockStatus lockStatus);

private:
    Account(QObject *parent = nullptr);
    void connectManagerSignals();
    // The account's own proxy as the access manager should carry it.
    QNetworkProxy accountProxy() const;
    void applyProxyToManager();
    void onPushNotificationsLost();

    bool _trustCertificates = false;
    bool _e2eEncryptionKeysGenerationAllowed = false;
    bool _askUserForMnemonic = false;

    QWeakPointer<Account> _sharedThis;
    QString _id;
    QString _davUser;
    QString _displayName;
    QTimer _pushNotificationsReconnectTimer;
    QImage _avatarImg;
    QVariantMap _settingsMap;
    QUrl _url;
    QUrl _publicShareLinkUrl;
    bool _isPublicLink = false;
    QUrl _userVisibleUrl;

    QList<QSslCertificate> _approvedCerts;
    QSslConfiguration _sslConfiguration;
    Capabilities _capabilities;
    QString _serverVersion;
    QColor _serverColor;
    QColor _serverTextColor = Qt::white;
    bool _skipE2eeMetadataChecksumValidation = false;
    std::unique_ptr<AbstractSslErrorHandler> _sslErrorHandler;
    QSharedPointer<QNetworkAccessManager> _networkAccessManager;
    std::unique_ptr<AbstractCredentials> _credentials;
    bool _http2Detected = false;
    QList<QSslCertificate> _rejectedCertificates;

    ClientSideEncryption _e2e;

    PushNotifications *_pushNotifications = nullptr;
    std::unique_ptr<ClientStatusReporting> _clientStatusReporting;
    std::shared_ptr<SyncJournalDb> _e2eeTrustStore;
    QString _e2eeTrustStorePath;
    std::shared_ptr<UserStatusConnector> _userStatusConnector;

    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _proxyHostName;
    int _proxyPort = 0;
    bool _proxyNeedsAuth = false;
    QString _proxyUser;
    QString _proxyPassword;
    AccountNetworkTransferLimitSetting _uploadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    AccountNetworkTransferLimitSetting _downloadLimitSetting = AccountNetworkTransferLimitSetting::NoLimit;
    unsigned int _uploadLimit = 0;
    unsigned int _downloadLimit = 0;
    bool _serverHasValidSubscription = false;
    UpdateChannel _enterpriseUpdateChannel = UpdateChannel::Invalid;
    QByteArray _encryptionCertificateFingerprint;
    bool _enforceUseHardwareTokenEncryption = false;
    QString _encryptionHardwareTokenDriverPath;
    bool _serverHasIntegration = false;
    bool _isRemoteWipeRequested = false;

    // App password: true once a keychain write finished (even a failed one), false again after
    // each finished deletion.
    QString appPasswordKeychainKey() const;
    bool _wroteAppPassword = false;

    QSslCipher _sessionCipher;
    QByteArray _sessionTicket;
    QList<QSslCertificate> _peerCertificateChain;

    // The lock states requested per server path whose job has not reported yet; a path goes
    // when its list is empty.
    QHash<QString, QList<SyncFileItemEnums::LockStatus>> _lockStatusChangeInprogress;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::AccountPtr)
