// The untrusted-certificate dialog.
#include "sslerrordialog.h"

#include "theme.h"
#include "utility.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

namespace HVC {

// Builds the dialog that asks about certificates which failed TLS validation.
// checkFailingCertsKnown() has to run first: it sorts the errors against the account's approved
// certificates and either finds nothing left to decide or puts an HTML report into the text
// browser, with certDiv() supplying the block for each certificate. The caller then runs the
// dialog, reads the answer from trustConnection() and takes the certificates concerned from
// unknownCerts(). The dialog itself only reads the approved list and never adds to it.
Q_LOGGING_CATEGORY(lcSslErrorDialog, "brevora.gui.sslerrordialog", QtInfoMsg)

namespace {
    // The date from which a SHA-1 fingerprint is no longer shown.
    const QDateTime sha1CutOffC(QDate(2016, 1, 1), QTime(0, 0), Qt::UTC);

    // A multi-valued certificate field, joined with ";" and HTML-escaped.
    QString escapeList(const QStringList &values)
    {
        // The values come from the certificate and end up inside HTML, so they must not pass
        // unescaped. Joining first lets one escape call cover them all.
        return Utility::escape(values.join(QLatin1Char(';')));
    }

    QString fingerprint(const QSslCertificate &cert, QCryptographicHash::Algorithm algorithm)
    {
        return Utility::formatFingerprint(cert.digest(algorithm).toHex());
    }
} // namespace

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
{
    setObjectName(QStringLiteral("HVC__SslErrorDialog"));
    resize(640, 560);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    _tbErrors = new QTextBrowser(this);
    _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
    _tbErrors->setOpenExternalLinks(true);
    _cbTrustConnect = new QCheckBox(tr("Trust this certificate anyway"), this);
    _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
    auto font = _cbTrustConnect->font();
    font.setPointSize(11);
    _cbTrustConnect->setFont(font);
    _dialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
    grid->addWidget(_tbErrors, 0, 0);
    grid->addWidget(_cbTrustConnect, 1, 0);
    grid->addWidget(_dialogButtonBox, 2, 0);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Untrusted Certificate"));

    auto *okButton = _dialogButtonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(false);
    // Where the theme forbids bad certificates the box stays disabled. Ok is enabled only by a
    // click on the box, so Cancel is then the only button left.
    _cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    // The signal carries the new tick state, so unticking the box disables Ok again. It is sent
    // for clicks, not for setChecked() called from code.
    connect(_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);
    okButton->setDefault(true);
    connect(_dialogButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_dialogButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

SslErrorDialog::~SslErrorDialog() = default;

// Hides the QWidget getter of the same name and returns the CSS of the report document, not of the
// widget. The selectors match the ids written by checkFailingCertsKnown() and certDiv(), so both
// sides must change together.
QString SslErrorDialog::styleSheet() const
{
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const auto approved = _account->approvedCerts();
    QStringList errorStrings;
    QStringList additionalErrorStrings;
    for (const auto &error : errors) {
        // A certificate with two errors is listed once: the second error is skipped here, but its
        // text still appears because the report loop below walks the full error list again.
        if (approved.contains(error.certificate()) || _unknownCerts.contains(error.certificate()))
            continue;
        errorStrings += error.errorString();
        // Some errors belong to no certificate. They go into a section of their own and add
        // nothing to unknownCerts(), yet they still keep the connection from passing without a
        // question.
        if (error.certificate().isNull())
            additionalErrorStrings += error.errorString();
        else
            _unknownCerts.append(error.certificate());
    }

    // The collected strings serve only as this test; the report takes its texts from the errors
    // themselves and from the additional list.
    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");
    const auto host = _account->url().host(QUrl::FullyDecoded);
    msg += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(Utility::escape(host))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const auto &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        for (const auto &error : errors) {
            if (error.certificate() == cert)
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        if (_unknownCerts.count() > 1)
            msg += QStringLiteral("<hr/>");
    }
    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const auto &errorString : std::as_const(additionalErrorStrings))
            msg += QStringLiteral("<div id=\"ca_error\"><p>") + errorString + QStringLiteral("</p></div>");
    }
    msg += QStringLiteral("</div></body></html>");
    _report = msg;

    auto *doc = new QTextDocument(_tbErrors);
    // The name must equal the one in the link element of the report, and the resource must be
    // added before setHtml(), which looks the style sheet up while it parses.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    doc->setHtml(msg);
    _tbErrors->setDocument(doc);
    _tbErrors->show();
    return false;
}

QString SslErrorDialog::certDiv(const QSslCertificate &cert) const
{
    const auto field = [](const QStringList &values) { return escapeList(values); };
    // Expects a value that is already escaped. The placeholder is written with HTML entities, so
    // escaping the result of this helper would show them literally.
    const auto orNotSpecified = [this](const QString &value) {
        return value.isEmpty() ? tr("&lt;not specified&gt;") : value;
    };

    QString msg = QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>")
        + tr("with Certificate %1").arg(field(cert.subjectInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ccert\">");
    QStringList subject;
    subject
        << tr("Organization: %1").arg(orNotSpecified(field(cert.subjectInfo(QSslCertificate::Organization))));
    subject << tr("Unit: %1")
                   .arg(orNotSpecified(field(cert.subjectInfo(QSslCertificate::OrganizationalUnitName))));
    subject << tr("Country: %1").arg(orNotSpecified(field(cert.subjectInfo(QSslCertificate::CountryName))));
    msg += QStringLiteral("<p>") + subject.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");

    msg += QStringLiteral("<p>");
    // The comparison is strict: a certificate effective on 31 December 2015 shows three
    // fingerprints, one effective from 1 January 2016, 00:00 UTC, only the two SHA-2 ones.
    if (cert.effectiveDate() < sha1CutOffC) {
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha1))
            + QStringLiteral("<br/>");
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha256))
        + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(fingerprint(cert, QCryptographicHash::Sha512))
        + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg +=
        tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(field(cert.issuerInfo(QSslCertificate::CommonName)))
        + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    QStringList issuer;
    issuer
        << tr("Organization: %1").arg(orNotSpecified(field(cert.issuerInfo(QSslCertificate::Organization))));
    issuer << tr("Unit: %1")
                  .arg(orNotSpecified(field(cert.issuerInfo(QSslCertificate::OrganizationalUnitName))));
    issuer << tr("Country: %1").arg(orNotSpecified(field(cert.issuerInfo(QSslCertificate::CountryName))));
    msg += QStringLiteral("<p>") + issuer.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");
    return msg;
}

// Reads the tick alone, not how the dialog was closed. A user can tick the box and then cancel, so
// the caller must also check that exec() returned Accepted.
bool SslErrorDialog::trustConnection()
{
    if (_allTrusted)
        return true;
    const bool trusted = _cbTrustConnect->isChecked();
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << (trusted ? "true" : "false");
    return trusted;
}

} // namespace HVC
