// The "Untrusted Certificate" dialog: an HTML report of the certificates that failed TLS
// validation, and the user's choice to trust them.
#pragma once

#include "account.h"

#include <QDialog>
#include <QList>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslError>

class QCheckBox;
class QDialogButtonBox;
class QTextBrowser;

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSslErrorDialog)

// Lives for one decision: built, given the errors, shown modally when needed. Holds a strong
// reference to the account. Main thread only.
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    // Sorts the errors; true when none needs the user (every certificate approved before).
    // Otherwise the report is in the text browser and the failing certificates are kept.
    bool checkFailingCertsKnown(const QList<QSslError> &errors);
    // The user's answer: the box is ticked, or nothing needed deciding.
    bool trustConnection();
    [[nodiscard]] QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }
    [[nodiscard]] QString styleSheet() const;
    // The report last built, as HTML.
    [[nodiscard]] QString report() const { return _report; }

private:
    [[nodiscard]] QString certDiv(const QSslCertificate &cert) const;

    AccountPtr _account;
    QTextBrowser *_tbErrors;
    QCheckBox *_cbTrustConnect;
    QDialogButtonBox *_dialogButtonBox;
    QList<QSslCertificate> _unknownCerts;
    QString _report;
    bool _allTrusted = false;
};

} // namespace HVC
