// Password credentials of the program.
#include "httpcredentialsgui.h"

#include "account.h"
#include "determineauthtypejob.h"
#include "theme.h"
#include "utility.h"

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTimer>

namespace HVC {

// Asks for a rejected password again in three steps: a short delay, a check of which login type
// the server offers, and a dialog if that is a password login. askFromUser() starts the chain,
// askFromUserAsync() runs the check and showDialog() stores and persists what was typed. Each of
// these outcomes reports through asked(), and whoever waits for it learns from the credentials'
// state whether there is a password.
Q_LOGGING_CATEGORY(lcHttpCredentialsGui, "brevora.sync.credentials.http.gui", QtInfoMsg)

namespace {
    constexpr int askDelayMs = 100;
}

void HttpCredentialsGui::askFromUser()
{
    // Lets the caller finish its own reaction to the rejection first.
    QTimer::singleShot(askDelayMs, Qt::PreciseTimer, this, &HttpCredentialsGui::askFromUserAsync);
}

void HttpCredentialsGui::askFromUserAsync()
{
    // The account may have gone during the delay; asked() is still emitted, so the waiting side is
    // not left hanging.
    if (!_account) {
        emit asked();
        return;
    }
    // Not a child of these credentials: the job holds the account, which owns them, so the job
    // may be the last holder and end the account (and the credentials) while it is deleted.
    auto *job = new DetermineAuthTypeJob(_account->sharedFromThis());
    connect(job, &DetermineAuthTypeJob::authType, this, [this](DetermineAuthTypeJob::AuthType type) {
        // A password is useful only with Basic login. For the other types no dialog appears and
        // the credentials stay as they were.
        if (type == DetermineAuthTypeJob::Basic) {
            showDialog();
            return;
        }
        qCWarning(lcHttpCredentialsGui) << "Bad http auth type:" << type;
        emit asked();
    });
    job->start();
}

// The message is shown as rich text, so names and error strings are escaped before they go in; a
// "<" in a display name would otherwise be read as markup.
void HttpCredentialsGui::showDialog()
{
    auto msg = tr("Please enter %1 password:<br>"
                  "<br>"
                  "Username: %2<br>"
                  "Account: %3<br>")
                   .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(_user),
                       Utility::escape(_account->displayName()));

    const auto requestToken = requestAppPasswordText(_account);
    if (!requestToken.isEmpty())
        msg += QLatin1String("<br>") + requestToken + QLatin1String("<br>");

    if (!_fetchErrorString.isEmpty()) {
        msg += QLatin1String("<br>")
            + tr("Reading from keychain failed with error: \"%1\"").arg(Utility::escape(_fetchErrorString))
            + QLatin1String("<br>");
    }

    auto *dialog = new QInputDialog;
    dialog->setObjectName(QStringLiteral("httpCredentialsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setWindowTitle(tr("Enter Password"));
    dialog->setLabelText(msg);
    dialog->setTextValue(_previousPassword);
    dialog->setTextEchoMode(QLineEdit::Password);
    // QInputDialog gives no access to its label, so it is looked up among the children. Rich text
    // makes the app password hint a link, and a click on it opens outside the dialog.
    if (auto *dialogLabel = dialog->findChild<QLabel *>()) {
        dialogLabel->setOpenExternalLinks(true);
        dialogLabel->setTextFormat(Qt::RichText);
    }

    // open() returns at once, so the answer arrives later in the finished handler. Cancelling
    // leaves the password and the ready flag untouched.
    dialog->open();
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted) {
            _password = dialog->textValue();
            _ready = true;
            persist();
        }
        emit asked();
    });
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    const int version = account->serverVersionInt();
    auto url = account->url().toString();
    // The paths below begin with a slash: "/cloud/" must become "/cloud" to give
    // "/cloud/index.php/settings/user/security".
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);

    QString path;
    // The major version stands above the low 16 bits, so 0x0D0000 is 13, 0x0C0000 is 12 and
    // 0x0B0000 is 11. The newest must be tested first, since a version 13 server passes the other
    // tests too.
    if (version >= 0x0D0000)
        path = QStringLiteral("/index.php/settings/user/security");
    else if (version >= 0x0C0000)
        path = QStringLiteral("/index.php/settings/personal#security");
    else if (version >= 0x0B0000)
        path = QStringLiteral("/index.php/settings/user/security#security");
    else
        return {};

    return tr("<a href=\"%1\">Click here</a> to request an app password from the web interface.")
        .arg(Utility::escape(url + path));
}

} // namespace HVC
