// The SSL error handler every account of the program gets: it would show the certificate and
// ask the user whether to trust it.
#pragma once

#include "account.h"

namespace HVC {

// Until the question can be asked, nothing new is trusted: the errors stand and the request
// fails. Owned by its account; main thread only.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace HVC
