// The SSL error handler every account of the program gets: it shows the failing certificates and
// asks the user whether to trust them.
#pragma once

#include "account.h"

namespace HVC {

// Stateless. Errors of a host under a live strict-transport-security policy are refused without
// asking; errors whose certificates are all approved pass without asking. Owned by its account;
// main thread only (the question is a modal dialog).
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

} // namespace HVC
