// The program's SSL error handler.
#include "ssldialogerrorhandler.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcSslErrorDialog, "brevora.gui.sslerrordialog", QtInfoMsg)

bool SslDialogErrorHandler::handleErrors(
    QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs, AccountPtr account)
{
    Q_UNUSED(conf)
    Q_UNUSED(certs)
    qCWarning(lcSslErrorDialog) << "Not trusting a certificate of"
                                << (account ? account->displayName() : QString()) << "with" << errors.size()
                                << "SSL errors: asking the user is not available yet";
    return false;
}

} // namespace HVC
