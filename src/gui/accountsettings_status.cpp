// The account page's status line: connection state, errors, server version warning and quota,
// and what a state change allows in the folder tree; the sign-in toggle.
#include "accountsettings.h"

#include "abstractcredentials.h"
#include "accountsettingsform.h"
#include "accountstate.h"
#include "folderman.h"
#include "folderstatusview.h"
#include "guiutility.h"
#include "sslbutton.h"
#include "theme.h"
#include "utility.h"

#include <QLabel>
#include <QLoggingCategory>

namespace HVC {

// Translates the account's state into the text and colour of the status line and into what the
// folder tree permits. slotAccountStateChanged is the centre: it composes the message from server,
// user and quota, passes it to showConnectionLabel, then expands or collapses the tree and
// refreshes the selective-sync notice. Quota updates store their text in _quotaText and run
// through the same method, so the line is built in one place. The messages are rich text, which is
// why names, addresses and errors are escaped before they are inserted.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

namespace {

    const char errorStyle[] = "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; "
                              "border-style: solid; border-color: #aaaaaa;border-radius:5px;";

} // namespace

void AccountSettings::updateSslButton()
{
    _ui->sslButton->updateAccountState(_accountState);
}

void AccountSettings::slotAccountStateChanged()
{
    // A missing account state is treated as Disconnected. The other branch may therefore use
    // _accountState without testing it again.
    const auto state = _accountState ? _accountState->state() : AccountState::Disconnected;
    if (state == AccountState::Disconnected) {
        showConnectionLabel(
            tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        updateSslButton();
        for (Folder *folder : FolderMan::instance()->map())
            _model->slotUpdateFolderState(folder);

        const AccountPtr account = _accountState->account();
        QUrl safeUrl = account->url();
        // The address is displayed and used as a link, so a password contained in it is removed
        // first.
        safeUrl.setPassword({});
        const QString server = Utility::escape(safeUrl.toString());
        const QString serverLink = QStringLiteral("<a href=\"%1\">%2</a>").arg(server, server);
        QString serverWithUser = serverLink;
        if (const auto *credentials = account->credentials()) {
            // The display name is preferred; the login name of the credentials stands in when it
            // is empty. Without credentials the server is shown alone.
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = credentials->user();
            // Both values go into one arg() call. An encoded address may contain sequences such as
            // "%20", which a second, chained arg() could take for a placeholder.
            serverWithUser = tr("%1 as %2").arg(serverLink, Utility::escape(user));
        }
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        switch (state) {
        case AccountState::SignedOut:
            showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            break;
        case AccountState::Connected: {
            QStringList errors;
            // An unsupported version does not change the state, but as an entry in errors it gives
            // the line the error style while connected.
            if (account->serverVersionUnsupported()) {
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(Utility::escape(account->serverVersion()));
            }
            // The quota is part of this message alone; in the other states _quotaText is kept but
            // not shown.
            showConnectionLabel(_quotaText.isEmpty()
                    ? tr("Connected to %1.").arg(serverWithUser)
                    : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
                errors);
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(serverLink));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(
                tr("Server %1 is currently being redirected, or your connection is behind a captive portal.")
                    .arg(serverLink));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(serverLink));
            break;
        case AccountState::NetworkError:
            // The server is what could not be reached, not this program.
            showConnectionLabel(tr("Unable to connect to %1.").arg(serverLink), escapedErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(
                tr("Server configuration error: %1 at %2.").arg(appName, serverLink), escapedErrors());
            break;
        case AccountState::AskingCredentials:
            showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(serverLink));
            break;
        // A state without a case leaves the previous message standing.
        default:
            break;
        }
    }

    auto *folderList = _ui->_folderList;
    folderList->setItemsExpandable(state == AccountState::Connected);
    // Expanding is forbidden above, but rows that are already open stay open until collapsed here.
    // The return skips the encryption check, which is made for a connected account.
    if (state != AccountState::Connected) {
        for (int row = 0; row < _model->rowCount(); ++row) {
            const QModelIndex index = _model->index(row, 0);
            if (folderList->isExpanded(index))
                folderList->setExpanded(index, false);
        }
        refreshSelectiveSyncStatus();
        return;
    }
    // Unapplied choices in the model are brought back into view, as the rows may have been
    // collapsed by an earlier loss of connection.
    if (_model->isDirty())
        doExpand();
    refreshSelectiveSyncStatus();
    checkClientSideEncryptionState();
}

// Needs a non-null _accountState, which holds for both calls in slotAccountStateChanged.
QStringList AccountSettings::escapedErrors() const
{
    // Connection errors carry server and network text; the status line is rich text.
    QStringList errors;
    for (const auto &error : _accountState->connectionErrors())
        errors.append(Utility::escape(error));
    return errors;
}

// Expects message and errors as ready rich text: they are joined with "<br>" and not escaped here.
// An empty list means normal display, and the style sheet is then cleared so that the error
// colours of an earlier call do not remain. An empty message hides the whole status area.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    if (!errors.isEmpty()) {
        errors.prepend(message);
        QString text = errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        // The error style has a fixed red background, so links get a fixed light colour here
        // instead of one chosen for the window's background.
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet(QLatin1String(errorStyle));
    } else {
        QString text = message;
        Theme::replaceLinkColorStringBackgroundAware(text);
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setToolTip({});
        _ui->connectLabel->setStyleSheet({});
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// A positive total shows used and total, a total below -1 shows the used amount alone, and 0 or -1
// shows no quota. So -2 with some usage gives "… in use", while -1 clears the text.
void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total < -1) {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    } else {
        _quotaText.clear();
    }
    // Rebuilds the line with the new text. This also repeats the method's work on the tree and the
    // notice.
    slotAccountStateChanged();
}

void AccountSettings::slotToggleSignInState()
{
    if (_accountState->isSignedOut()) {
        // Certificate rejections from before are cleared ahead of the sign-in, so that they do not
        // decide the new attempt.
        _accountState->account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotOpenOC()
{
    // Without a valid address the call does nothing.
    if (_OCUrl.isValid())
        Utility::openBrowser(_OCUrl);
}

} // namespace HVC
