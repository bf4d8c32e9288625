// The account's TLS: its SSL configuration, approved and rejected certificates, and SSL errors.
#include "account.h"

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>

namespace HVC {

// Supplies the SSL configuration for raw requests and answers the manager's SSL errors. Errors are
// first checked against the certificates refused earlier, then put to the installed handler. Its
// consent lets that reply continue and may add approved certificates, which leads to a request to
// save the account. Its refusal adds to the rejected list, which stays in force until
// resetRejectedCertificates().
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

// The configuration built here is returned but not stored, so each call starts from Qt's current
// default until setSslConfiguration() has stored one that is not null.
QSslConfiguration Account::getOrCreateSslConfig()
{
    if (!_sslConfiguration.isNull())
        return _sslConfiguration;

    // Sessions may be resumed, shared and persisted.
    QSslConfiguration sslConfig = QSslConfiguration::defaultConfiguration();
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionTickets, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    sslConfig.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    sslConfig.setOcspStaplingEnabled(Theme::instance()->enableStaplingOCSP());
    return sslConfig;
}

void Account::setSslConfiguration(const QSslConfiguration &config)
{
    _sslConfiguration = config;
}

// Replaces the whole list, whereas addApprovedCerts() appends to it without looking for
// duplicates.
void Account::setApprovedCerts(QList<QSslCertificate> certs)
{
    _approvedCerts = certs;
}

void Account::addApprovedCerts(QList<QSslCertificate> certs)
{
    _approvedCerts += certs;
}

// Afterwards the handler is asked again about certificates that had been refused.
void Account::resetRejectedCertificates()
{
    _rejectedCertificates.clear();
}

// Takes ownership of the handler. Installing the current one again does nothing, so it is not
// released by its own reinstallation.
void Account::setSslErrorHandler(AbstractSslErrorHandler *handler)
{
    if (handler == _sslErrorHandler.get())
        return;
    _sslErrorHandler.reset(handler);
}

// Returning without ignoreSslErrors() lets the errors stand, and Qt then fails the connection.
void Account::slotHandleSslErrors(QNetworkReply *reply, QList<QSslError> errors)
{
    NetworkJobTimeoutPauser pauser(reply);
    QString out;
    QDebug(&out) << "SSL-Errors happened for url " << urlForLog(reply->url(), reply->request());
    for (const auto &error : std::as_const(errors)) {
        QDebug(&out) << "\tError in " << error.certificate() << ":" << error.errorString() << "("
                     << error.error() << ")"
                     << "\n";
    }

    qCInfo(lcAccount) << "ssl errors" << out;
    qCInfo(lcAccount) << reply->sslConfiguration().peerCertificateChain();

    bool allPreviouslyRejected = true;
    // One certificate not refused before is enough to ask: with A refused earlier, errors for A
    // and B still reach the handler, while errors for A alone do not.
    for (const auto &error : std::as_const(errors)) {
        if (!_rejectedCertificates.contains(error.certificate())) {
            allPreviouslyRejected = false;
            break;
        }
    }

    // Asking twice about a certificate the user refused would only nag.
    if (allPreviouslyRejected) {
        qCInfo(lcAccount) << out << "Certs not trusted by user decision, returning.";
        return;
    }

    if (!_sslErrorHandler) {
        qCWarning(lcAccount) << out << "called without valid SSL error handler for account"
                             << url().toString(QUrl::RemoveUserInfo);
        return;
    }

    // The handler may spin an event loop: the reply may go and the manager may be replaced.
    const QSharedPointer<QNetworkAccessManager> qnamLock = _networkAccessManager;
    // Turns null when the reply is destroyed during the handler's event loop, so both branches
    // test it before going on.
    const QPointer<QNetworkReply> guard = reply;
    QList<QSslCertificate> approvedCerts;
    if (_sslErrorHandler->handleErrors(errors, reply->sslConfiguration(), &approvedCerts, sharedFromThis())) {
        if (!guard)
            return;
        // Consent with an empty list covers this reply alone; nothing is remembered for later
        // ones.
        if (!approvedCerts.isEmpty()) {
            addApprovedCerts(approvedCerts);
            emit wantsAccountSaved(sharedFromThis());
            qCInfo(lcAccount) << out << "Certs are known and trusted! This is not an actual error.";
        }
        // Passing the list limits the exemption to the errors the handler was shown.
        reply->ignoreSslErrors(errors);
    } else {
        if (!guard)
            return;
        for (const auto &error : std::as_const(errors)) {
            // Several errors can name the same certificate, so the check keeps it from being
            // listed twice.
            if (!_rejectedCertificates.contains(error.certificate()))
                _rejectedCertificates.append(error.certificate());
        }
    }
}

} // namespace HVC
