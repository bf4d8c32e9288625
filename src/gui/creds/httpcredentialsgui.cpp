// Password credentials of the program.
#include "httpcredentialsgui.h"

#include "account.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QTimer>

namespace HVC {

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
    // Until the password dialog exists the question ends as if cancelled.
    qCInfo(lcHttpCredentialsGui)
        << "The password dialog is not available yet; the credentials stay as they are";
    emit asked();
}

QString HttpCredentialsGui::requestAppPasswordText(const Account *account)
{
    const int version = account->serverVersionInt();
    auto url = account->url().toString();
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);

    QString path;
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
