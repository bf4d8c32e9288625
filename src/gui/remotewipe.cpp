// The remote wipe of one account.
#include "remotewipe.h"

#include "accessmanager.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folderman.h"
#include "replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace HVC {

Q_LOGGING_CATEGORY(lcRemoteWipe, "brevora.gui.remotewipe", QtInfoMsg)

namespace {
    const auto checkPathC = QStringLiteral("/index.php/core/wipe/check");
    const auto successPathC = QStringLiteral("/index.php/core/wipe/success");

    // A reply's body read as JSON; a body that parses but is no object counts as an empty object.
    struct ParsedReply
    {
        QJsonObject object;
        bool parsed = false;
        QString parseError;
    };

    ParsedReply parse(QNetworkReply *reply)
    {
        QJsonParseError error;
        const auto document = QJsonDocument::fromJson(reply->readAll(), &error);
        return {document.isObject() ? document.object() : QJsonObject(),
            error.error == QJsonParseError::NoError, error.errorString()};
    }

    // The warning for a reply that cannot be used, the first that applies; empty for a usable one.
    QString failureText(QNetworkReply *reply, const ParsedReply &parsed, const QString &endpoint)
    {
        const bool networkError = reply->error() != QNetworkReply::NoError;
        if (!networkError && parsed.parsed)
            return {};
        const auto serverError = parsed.object.value(QStringLiteral("error")).toString();
        if (!serverError.isEmpty())
            return QStringLiteral("Error returned from the server: <em>%1</em>")
                .arg(serverError.toHtmlEscaped());
        if (networkError) {
            // A reply cut at its bound says so rather than "Operation canceled".
            const QString refusal = replySizeRefusal(reply);
            return QStringLiteral("There was an error accessing the '%1' endpoint: <br><em>%2</em>")
                .arg(endpoint, (refusal.isEmpty() ? reply->errorString() : refusal).toHtmlEscaped());
        }
        return QStringLiteral("Could not parse the JSON returned from the server: <br><em>%1</em>")
            .arg(parsed.parseError);
    }
} // namespace

RemoteWipe::RemoteWipe(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
    connect(
        AccountManager::instance(), &AccountManager::accountRemoved, this, &RemoteWipe::slotAccountRemoved);
    if (auto *folderMan = FolderMan::instance()) {
        qCDebug(lcRemoteWipe)
            << "FolderMan instance is present, a remote wipe will clean up local data first";
        _localDataFirst = true;
        connect(this, &RemoteWipe::authorized, folderMan, &FolderMan::slotWipeFolderForAccount);
        connect(folderMan, &FolderMan::wipeDone, this, &RemoteWipe::slotWipeDone);
    }
    connect(_account.data(), &Account::appPasswordRetrieved, this, &RemoteWipe::startCheckJobWithAppPassword);
}

RemoteWipe::~RemoteWipe() = default;

void RemoteWipe::releaseWhenDone()
{
    _released = true;
    if (!_networkReplySuccess)
        deleteLater();
}

QNetworkReply *RemoteWipe::postToken(const QString &path)
{
    QNetworkRequest request;
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The token alone: neither the account's login nor the cookies of its session go along.
    request.setAttribute(SkipCredentialsAttribute, true);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Every byte of the token is encoded, so "+", "&" or "=" in it reach the server unchanged.
    const QByteArray body = "token=" + QUrl::toPercentEncoding(_appPassword);
    auto *buffer = new QBuffer;
    buffer->setData(body);
    auto *reply = _account->sendRawRequest(QByteArrayLiteral("POST"),
        Utility::concatUrlPath(QUrl(_account->url().toString()), path), request, buffer);
    buffer->setParent(reply);
    // The account replaces its manager when it signs in again, and a manager's replies die with
    // it: this one lives until the reply is gone.
    connect(reply, &QObject::destroyed, [manager = _account->sharedNetworkAccessManager()] {});
    return reply;
}

void RemoteWipe::startCheckJobWithAppPassword(const QString &password)
{
    if (password.isEmpty()) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status: app password is empty";
        return;
    }
    if (_wipeStarted) {
        qCDebug(lcRemoteWipe) << "not checking remote wipe status again: the wipe of"
                              << _account->displayName() << "has started";
        return;
    }
    _appPassword = password;
    // Only the newest check is answered; an older one still in flight is dropped unread.
    if (_networkReplyCheck)
        _networkReplyCheck->deleteLater();
    _networkReplyCheck = postToken(checkPathC);
    connect(_networkReplyCheck.data(), &QNetworkReply::finished, this, &RemoteWipe::slotCheckJob);
}

void RemoteWipe::slotCheckJob()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != _networkReplyCheck)
        return;
    _networkReplyCheck = nullptr;
    reply->deleteLater();

    const auto parsed = parse(reply);
    bool wipe = false;
    if (const auto failure = failureText(reply, parsed, QStringLiteral("token")); !failure.isEmpty())
        qCWarning(lcRemoteWipe).noquote() << failure;
    else
        wipe = parsed.object.value(QStringLiteral("wipe")) == QJsonValue(true);

    // Two accounts of one user on one host share a display name: look for this very account.
    AccountStatePtr accountState;
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (state->account() == _account)
            accountState = state;
    }
    if (!accountState)
        return;

    if (!wipe) {
        accountState->handleInvalidCredentials();
        return;
    }

    qCInfo(lcRemoteWipe) << "Starting remote wipe for" << _account->displayName();
    _wipeStarted = true;
    _account->setRemoteWipeRequested(true);
    emit authorized(accountState.data());
    if (!_localDataFirst)
        deleteAccount(accountState.data());
}

void RemoteWipe::slotWipeDone(AccountState *accountState, bool dataWiped)
{
    const bool isCurrentAccount = accountState && accountState->account() == _account;
    if (dataWiped && isCurrentAccount) {
        deleteAccount(accountState);
        return;
    }
    qCWarning(lcRemoteWipe).nospace() << "will not notify server about wipe success dataWiped=" << dataWiped
                                      << " isCurrentAccount=" << isCurrentAccount;
}

void RemoteWipe::deleteAccount(AccountState *accountState)
{
    qCInfo(lcRemoteWipe) << "Deleting account" << _account->displayName();
    auto *manager = AccountManager::instance();
    manager->deleteAccount(accountState);
    manager->save(true);
}

void RemoteWipe::slotAccountRemoved(AccountState *accountState)
{
    if (accountState && accountState->account() == _account && _account->isRemoteWipeRequested())
        notifyServerSuccess();
}

void RemoteWipe::notifyServerSuccess()
{
    qCInfo(lcRemoteWipe) << "Notifying server about successful remote wipe for" << _account->displayName();
    _networkReplySuccess = postToken(successPathC);
    connect(_networkReplySuccess.data(), &QNetworkReply::finished, this,
        &RemoteWipe::slotNotifyServerSuccessFinished);
}

void RemoteWipe::slotNotifyServerSuccessFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (const auto failure = failureText(reply, parse(reply), QStringLiteral("success")); !failure.isEmpty())
        qCWarning(lcRemoteWipe).noquote() << failure;
    _networkReplySuccess = nullptr;
    _appPassword.clear();
    if (_released)
        deleteLater();
}

} // namespace HVC
