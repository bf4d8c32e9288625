// The program's SSL error handler.
#include "ssldialogerrorhandler.h"

#include "sslerrordialog.h"

#include <QHstsPolicy>
#include <QNetworkAccessManager>

namespace HVC {

// Decides whether a connection with certificate errors may go on: a missing output list, a missing
// account or a live HSTS policy for the host refuses it, approved certificates let it pass, and
// what is left is put to the user in a modal dialog.
SslDialogErrorHandler::~SslDialogErrorHandler() = default;

bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    if (!certs) {
        qCCritical(lcSslErrorDialog) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account)
        return false;

    const auto *manager = account->networkAccessManager();
    if (manager && manager->isStrictTransportSecurityEnabled()) {
        const auto host = account->url().host(QUrl::FullyDecoded);
        const auto policies = manager->strictTransportSecurityHosts();
        for (const auto &policy : policies) {
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslErrorDialog)
                    << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }

    SslErrorDialog dialog(account);
    // This call also builds the report, so it has to come before exec(). When it returns true
    // nothing was left unknown, and the list handed back is empty.
    if (dialog.checkFailingCertsKnown(errors)) {
        *certs = dialog.unknownCerts();
        return true;
    }
    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.unknownCerts();
        return true;
    }
    return false;
}

} // namespace HVC
