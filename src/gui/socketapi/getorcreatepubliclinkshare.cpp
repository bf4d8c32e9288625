// Getting or creating the context menu's public link share of one item.
#include "getorcreatepubliclinkshare.h"

#include "plaintextmessagebox.h"
#include "socketapi.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QLoggingCategory>

namespace HVC {

// Reuses the item's link share of a fixed name or has the server create one, with control passing
// from slot to slot as the share manager's signals arrive. run() starts the chain; sharesFetched()
// ends it on a match or goes on to createShare(), and a demand for a password leads through the
// prompt back to createShare() at most once. Each way out sets _finished, emits done or error and
// calls deleteLater().
Q_LOGGING_CATEGORY(lcPublicLink, "brevora.gui.socketapi.publiclink", QtInfoMsg)

namespace {
    // The search in sharesFetched() and the creation in createShare() both take the name from
    // here; if the two differed, each request would add another share.
    QString contextMenuShareName()
    {
        return SocketApi::tr("Context menu share");
    }
} // namespace

GetOrCreatePublicLinkShare::GetOrCreatePublicLinkShare(
    const AccountPtr &account, const QString &serverPath, bool secureFileDrop, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _shareManager(account)
    , _localFile(serverPath)
    , _secureFileDrop(secureFileDrop)
{
    connect(&_shareManager, &ShareManager::sharesFetched, this, &GetOrCreatePublicLinkShare::sharesFetched);
    connect(
        &_shareManager, &ShareManager::linkShareCreated, this, &GetOrCreatePublicLinkShare::linkShareCreated);
    connect(&_shareManager, &ShareManager::linkShareRequiresPassword, this,
        &GetOrCreatePublicLinkShare::linkShareRequiresPassword);
    connect(&_shareManager, &ShareManager::serverError, this, &GetOrCreatePublicLinkShare::serverError);
}

void GetOrCreatePublicLinkShare::run()
{
    qCDebug(lcPublicLink) << "Fetching shares of" << _localFile;
    _shareManager.fetchShares(_localFile);
}

void GetOrCreatePublicLinkShare::sharesFetched(const QList<SharePtr> &shares)
{
    if (_finished)
        return;
    const QString name = contextMenuShareName();
    for (const auto &share : shares) {
        // The cast gives null for a share that is no link share, so such a share is passed over
        // even if it has the same name. The first match wins.
        const auto linkShare = share.objectCast<LinkShare>();
        if (linkShare && linkShare->getName() == name) {
            qCDebug(lcPublicLink) << "Found existing share, reusing";
            // Set before the signal, so that a reply arriving while the receiver runs is dropped.
            _finished = true;
            emit done(linkShare->getLink().toString());
            deleteLater();
            return;
        }
    }
    qCDebug(lcPublicLink) << "Creating new share";
    createShare(QString());
}

void GetOrCreatePublicLinkShare::createShare(const QString &password)
{
    // The password attempt keeps the name and the kind of share, so that the next request finds
    // it and an upload-only drop never becomes a readable link.
    if (_secureFileDrop)
        _shareManager.createSecureFileDropShare(_localFile, contextMenuShareName(), password);
    else
        _shareManager.createLinkShare(_localFile, contextMenuShareName(), password);
}

void GetOrCreatePublicLinkShare::linkShareCreated(const QSharedPointer<LinkShare> &share)
{
    if (_finished)
        return;
    qCDebug(lcPublicLink) << "New share created";
    _finished = true;
    emit done(share->getLink().toString());
    deleteLater();
}

void GetOrCreatePublicLinkShare::passwordRequired()
{
    // ok tells a cancelled prompt from one confirmed without text; the latter still goes to
    // createShare().
    bool ok = false;
    const QString password = QInputDialog::getText(nullptr, tr("Password for share required"),
        tr("Please enter a password for your link share:"), QLineEdit::Password, QString(), &ok);
    if (!ok) {
        // A cancelled prompt ends the request: nobody else would ever finish it.
        qCInfo(lcPublicLink) << "The password prompt for the link share of" << _localFile << "was cancelled";
        // Cancelling has no message of its own, so the receiver gets the server's demand kept from
        // the first refusal.
        finishWithError(_passwordMessage);
        return;
    }
    createShare(password);
}

void GetOrCreatePublicLinkShare::linkShareRequiresPassword(const QString &message)
{
    if (_finished)
        return;
    // The first refusal opens the prompt; a refusal of the password entered there finds the flag
    // set and is reported as the error.
    if (!_passwordAsked) {
        _passwordAsked = true;
        _passwordMessage = message;
        passwordRequired();
        return;
    }
    qCInfo(lcPublicLink) << "Could not create link share:" << message;
    finishWithError(message);
}

void GetOrCreatePublicLinkShare::serverError(int code, const QString &message)
{
    if (_finished)
        return;
    qCWarning(lcPublicLink) << "Share fetch/create error" << code << message;
    PlainTextMessageBox::warning(nullptr, tr("Sharing error"),
        tr("Could not retrieve or create the public link share. Error:\n\n%1").arg(message), QMessageBox::Ok);
    finishWithError(message);
}

void GetOrCreatePublicLinkShare::finishWithError(const QString &message)
{
    // The sender of the current signal may be _shareManager, a member of this object, so deletion
    // has to wait until the slot has returned.
    _finished = true;
    emit error(message);
    deleteLater();
}

} // namespace HVC
