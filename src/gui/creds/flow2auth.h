// The client side of the server's browser login (login flow v2): a login link and a poll token,
// the system browser or the clipboard, and polling until the server grants an app password.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace HVC {

class Account;

// Shows no window: a widget drives it and renders its statusChanged. At most one request of the
// flow is in flight (the busy flag); ticks, polls and new tokens that come meanwhile are dropped.
// The account is not owned and must outlive the flow; deleting the flow stops its timer and
// drops the handling of a reply still pending. Main thread only.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0, // the browser could not be opened
        LoggedIn = 1,
        Error = 2,
        MigrationRequired = 3, // for receivers; the flow never emits it
    };
    Q_ENUM(Result)

    enum PollStatus {
        CountdownRunning = 1, // secondsLeft: until the next poll
        PollingNow = 2,
        FetchingToken = 3,
        LinkCopied = 4,
    };
    Q_ENUM(PollStatus)

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    // Fetch a new token, then open the link in the browser.
    void start();
    void openBrowser();
    // Fetch a new token, then put the link on the clipboard.
    void copyLinkToClipboard();

    // Polls no more: a flow that was given up must not collect a login granted later.
    void stop();

    [[nodiscard]] QUrl authorisationLink() const { return _loginUrl; }

    // One countdown step lasts this long; 1,000 ms unless a test makes it shorter.
    void setTickInterval(int msec) { _pollTimer.setInterval(msec); }

public slots:
    // Polls at once, unless a request runs or there is no token.
    void slotPollNow();

signals:
    void result(HVC::Flow2Auth::Result result, const QString &errorString = QString(),
        const QString &user = QString(), const QString &appPassword = QString());
    void statusChanged(HVC::Flow2Auth::PollStatus status, int secondsLeft);

private slots:
    void slotPollTimerTimeout();

protected:
    enum TokenAction {
        OpenInBrowser = 1,
        CopyToClipboard = 2,
    };

    void fetchNewToken(TokenAction action);
    // The reply's JSON object; an empty one after any failure, which is reported here.
    QJsonObject handleResponse(QNetworkReply *reply);

private:
    void tokenReceived(QNetworkReply *reply, TokenAction action);
    void sendPoll();
    void pollReceived(QNetworkReply *reply);

    Account *_account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::Flow2Auth::Result)
Q_DECLARE_METATYPE(HVC::Flow2Auth::PollStatus)
