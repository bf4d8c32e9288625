// The server probes that need no login: the status document (where the server lives and what it
// runs) and the redirect probe that tells whether something between client and server redirects.
#pragma once

#include "abstractnetworkjob.h"

#include <QJsonObject>
#include <QSslConfiguration>

namespace HVC {

// Fetches "status.php" below the account URL, follows its redirects (a permanent one to another
// "…/status.php" moves the reported server URL) and retries once under "brevora/" after a 404.
// Ends with exactly one of instanceFound, instanceNotFound or timeout, then deletes itself.
// Copies the TLS session data of the connection into the account. Main thread only.
class TOLVARYSYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(AccountPtr account, QObject *parent = nullptr);

    void start() override;

    // Readers of the status document's fields; empty or false when missing or of another type.
    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

    // Why a permanent move of the status document was not taken into the reported server URL
    // (its target is named in the text); empty when none was refused.
    [[nodiscard]] QString refusedMove() const { return _refusedMove; }

signals:
    // A usable status document: an HTTP 200 answer whose first 4,096 bytes are a JSON object
    // with "installed". `url` is the server URL to use.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    // The reply, body unread, stays valid until the job deletes itself after the signal.
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;

private slots:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    bool _subPathRetried = false;
    QUrl _resolvedServerUrl;
    int _permanentRedirectCount = 0;
    QString _refusedMove;
};

// Requests "/index.php/204" below the account URL without following redirects and reports the
// HTTP status (0 without an answer); always ends with jobFinished, after timeout when the timer
// ran out.
class TOLVARYSYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

signals:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

// Copies what the SSL information shows (peer chain, cipher, session ticket) into the account,
// each part only when the configuration has it: an empty part never clears the stored one.
TOLVARYSYNC_EXPORT void mergeSslConfigurationForSslButton(
    const QSslConfiguration &sslConfiguration, AccountPtr account);

} // namespace HVC
