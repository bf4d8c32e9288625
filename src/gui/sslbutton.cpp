// The connection security button and its certificate menu.
#include "sslbutton.h"

#include "account.h"
#include "accountstate.h"
#include "utility.h"

#include <QLabel>
#include <QMenu>
#include <QSslConfiguration>
#include <QWidgetAction>

namespace HVC {

// Shows by icon and tooltip whether an account's connection uses https, and lists server and
// certificate details in a menu. updateAccountState stores the account state; each opening of the
// menu then runs slotUpdateMenu, which reads the account anew, cuts the peer chain at a system
// root or extends it by one, and has buildCertMenu make a sub-menu per certificate, root end
// first. The objects made for them are remembered in _certificateObjects, so that the next opening
// can delete them.
Q_LOGGING_CATEGORY(lcSsl, "brevora.gui.ssl", QtInfoMsg)

namespace {

    // A certificate may carry several values for one attribute: "A" and "B" become "A;B". An
    // absent attribute gives an empty text, which addCertDetailsField then leaves out.
    QString joined(const QStringList &values)
    {
        return values.join(QLatin1Char(';'));
    }

    // The value goes into the markup as it stands, so callers escape it first; the SHA-256 value
    // brings its own line break that way. An empty value gives no row at all, not a label with
    // nothing beside it.
    QString addCertDetailsField(const QString &key, const QString &escapedValue)
    {
        if (escapedValue.isEmpty())
            return {};
        return QStringLiteral("<tr><td style=\"vertical-align: top;\"><b>") + key
            + QStringLiteral("</b></td><td style=\"vertical-align: bottom;\">") + escapedValue
            + QStringLiteral("</td></tr>");
    }

    // Judged by names: the common names and the organizational units of issuer and subject must
    // both be equal, as whole lists. Two absent attributes count as equal.
    bool isSelfSigned(const QSslCertificate &certificate)
    {
        return certificate.issuerInfo(QSslCertificate::CommonName)
            == certificate.subjectInfo(QSslCertificate::CommonName)
            && certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)
            == certificate.subjectInfo(QSslCertificate::OrganizationalUnitName);
    }

    // The entry is disabled because it only informs: it can be read but not chosen.
    QMenu *newInfoAction(QMenu *menu, const QString &text)
    {
        auto *action = menu->addAction(text);
        action->setEnabled(false);
        return menu;
    }

} // namespace

SslButton::SslButton(QWidget *parent)
    : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    _menu = new QMenu(this);
    // Filling the menu just before it shows means that nothing has to be refreshed while it is
    // closed.
    connect(_menu, &QMenu::aboutToShow, this, &SslButton::slotUpdateMenu);
    setMenu(_menu);
}

QMenu *SslButton::buildCertMenu(QMenu *parent, const QSslCertificate &cert,
    const QList<QSslCertificate> &userApproved, int pos, const QList<QSslCertificate> &systemCaCertificates)
{
    const auto cn = joined(cert.subjectInfo(QSslCertificate::CommonName));
    const auto ou = joined(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    const auto org = joined(cert.subjectInfo(QSslCertificate::Organization));
    const auto country = joined(cert.subjectInfo(QSslCertificate::CountryName));
    const auto state = joined(cert.subjectInfo(QSslCertificate::StateOrProvinceName));
    auto issuer = joined(cert.issuerInfo(QSslCertificate::CommonName));
    // Some issuers carry no common name; their organizational unit then stands in, as it does for
    // the subject in the title below.
    if (issuer.isEmpty())
        issuer = joined(cert.issuerInfo(QSslCertificate::OrganizationalUnitName));
    const auto sha1 = Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), false);
    // Kept as hex because it is cut in two: 32 digest bytes make 64 digits, shown as two lines of
    // 32 digits each.
    const auto sha256Hex = cert.digest(QCryptographicHash::Sha256).toHex();
    // A QString, not auto: a string builder would hold the temporaries past this statement.
    const QString sha256 = Utility::formatFingerprint(sha256Hex.left(32), false).toHtmlEscaped()
        + QStringLiteral("<br/>") + Utility::formatFingerprint(sha256Hex.mid(32), false).toHtmlEscaped();
    const auto serial = QString::fromUtf8(cert.serialNumber());
    const auto effectiveDate = cert.effectiveDate().date().toString(Qt::TextDate);
    const auto expiryDate = cert.expiryDate().date().toString(Qt::TextDate);
    QStringList alternativeNames;
    const auto sans = cert.subjectAlternativeNames();
    for (auto it = sans.cbegin(); it != sans.cend(); ++it)
        alternativeNames.append(it.value());
    const auto sna = alternativeNames.join(QLatin1Char(' '));

    QString details;
    details += QStringLiteral("<html><body>");
    details += tr("<h3>Certificate Details</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Common Name (CN):"), cn.toHtmlEscaped());
    // The names were joined with blanks, and each blank now becomes a line break. Escaping has to
    // come first, or the inserted breaks would be shown as text.
    details += addCertDetailsField(tr("Subject Alternative Names:"),
        sna.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("<br/>")));
    details += addCertDetailsField(tr("Organization (O):"), org.toHtmlEscaped());
    details += addCertDetailsField(tr("Organizational Unit (OU):"), ou.toHtmlEscaped());
    details += addCertDetailsField(tr("State/Province:"), state.toHtmlEscaped());
    details += addCertDetailsField(tr("Country:"), country.toHtmlEscaped());
    details += addCertDetailsField(tr("Serial:"), serial.toHtmlEscaped());
    details += QStringLiteral("</table>");
    details += tr("<h3>Issuer</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("Issuer:"), issuer.toHtmlEscaped());
    details += addCertDetailsField(tr("Issued on:"), effectiveDate.toHtmlEscaped());
    details += addCertDetailsField(tr("Expires on:"), expiryDate.toHtmlEscaped());
    details += QStringLiteral("</table>");
    details += tr("<h3>Fingerprints</h3>");
    details += QStringLiteral("<table>");
    details += addCertDetailsField(tr("SHA-256:"), sha256);
    details += addCertDetailsField(tr("SHA-1:"), sha1.toHtmlEscaped());
    details += QStringLiteral("</table>");
    if (userApproved.contains(cert))
        details += tr("<p><b>Note:</b> This certificate was manually approved</p>");
    details += QStringLiteral("</body></html>");

    QString title;
    // The deeper the certificate, the further its title is indented: pos 0 gets nothing, pos 2
    // gets four blanks, the arrow and one more blank.
    if (pos > 0)
        title += QString(2 * pos, QLatin1Char(' ')) + QChar(0x21AA) + QLatin1Char(' ');
    const auto name = cn.isEmpty() ? ou : cn;
    // Tested before isSelfSigned, since a root is normally self-signed as well and would otherwise
    // carry the suffix.
    if (systemCaCertificates.contains(cert))
        title += name;
    else if (isSelfSigned(cert))
        title += tr("%1 (self-signed)").arg(name);
    else
        title += tr("%1").arg(name);

    auto *label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("QLabel { padding: 8px; }"));
    label->setTextFormat(Qt::RichText);
    label->setText(details);
    auto *action = new QWidgetAction(parent);
    // The action takes ownership of the label, so deleting the action deletes the label with it.
    action->setDefaultWidget(label);
    auto *menu = new QMenu(parent);
    menu->menuAction()->setText(title);
    menu->addAction(action);
    // Held as QPointers: an object that goes together with its owner turns null here and is not
    // deleted twice.
    _certificateObjects << label << action << menu;
    return menu;
}

void SslButton::updateAccountState(AccountState *accountState)
{
    if (!accountState || !accountState->isConnected()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    // The menu is built later from this pointer, which turns null by itself once the account state
    // is destroyed.
    _accountState = accountState;

    const auto account = accountState->account();
    // The URL scheme alone decides between the two icons; slotUpdateMenu uses the same test before
    // it lists cipher and certificates.
    if (account->url().scheme() == QLatin1String("https")) {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-https.svg")));
        const auto cipher = account->sessionCipher();
        setToolTip(
            tr("This connection is encrypted using %1 bit %2.\n").arg(cipher.usedBits()).arg(cipher.name()));
    } else {
        setIcon(QIcon(QStringLiteral(":/client/theme/lock-broken.svg")));
        setToolTip(tr("This connection is NOT secure as it is not encrypted.\n"));
    }
}

void SslButton::slotUpdateMenu()
{
    _menu->clear();
    // The sub-menus of the last opening are the menu's children: they go with their entries.
    for (const auto &object : std::as_const(_certificateObjects)) {
        if (object)
            object->deleteLater();
    }
    _certificateObjects.clear();
    // The old entries are already gone here, so without an account state the menu stays empty.
    if (!_accountState)
        return;
    const auto account = _accountState->account();
    if (!account)
        return;

    newInfoAction(_menu, tr("Server version: %1").arg(account->serverVersion()));
    if (account->http2Detected())
        newInfoAction(_menu, QStringLiteral("HTTP/2"));

    if (account->url().scheme() != QLatin1String("https")) {
        newInfoAction(_menu, tr("The connection is not secure"));
        return;
    }

    // A TLS 1.3 session (or one not yet known) leaves some of these empty: only the known ones
    // are listed, and no line at all when none is.
    const auto cipher = account->sessionCipher();
    QStringList cipherParts{cipher.protocolString(), cipher.authenticationMethod(),
        cipher.keyExchangeMethod(), cipher.encryptionMethod()};
    // Drops the unknown parts before joining, so that no stray ", " appears: with only protocol
    // and encryption known, the line reads "protocol, encryption".
    cipherParts.removeAll(QString());
    if (!cipherParts.isEmpty())
        newInfoAction(_menu, cipherParts.join(QStringLiteral(", ")));
    if (account->sessionTicket().isEmpty())
        newInfoAction(_menu, tr("No support for SSL session tickets/identifiers"));

    auto chain = account->peerCertificateChain();
    if (chain.isEmpty()) {
        qCWarning(lcSsl) << "Empty certificate chain";
        return;
    }
    newInfoAction(_menu, tr("Certificate information:"));

    const auto systemCerts = QSslConfiguration::systemCaCertificates();
    QList<QSslCertificate> tmpChain;
    // Copies the chain up to and including the first system root: leaf, intermediate, root, extra
    // becomes leaf, intermediate, root. Appending before the test also keeps tmpChain from being
    // empty, which chain.last() below relies on.
    for (const auto &cert : std::as_const(chain)) {
        tmpChain.append(cert);
        if (systemCerts.contains(cert))
            break;
    }
    chain = tmpChain;

    // A chain cut at a system root matches that root itself: it is listed once.
    const auto last = chain.last();
    for (const auto &rootCa : systemCerts) {
        // Servers often leave out the root. A root names itself as issuer, so its issuer matches
        // that of the last certificate sent: leaf, intermediate gains the root that issued the
        // intermediate. The search ends at the first match, so at most one is added.
        if (rootCa.issuerInfo(QSslCertificate::CommonName) == last.issuerInfo(QSslCertificate::CommonName)
            && rootCa.issuerInfo(QSslCertificate::Organization)
                == last.issuerInfo(QSslCertificate::Organization)) {
            if (!chain.contains(rootCa))
                chain.append(rootCa);
            break;
        }
    }

    const auto approved = account->approvedCerts();
    int pos = 0;
    // The chain runs from the server's certificate up to the root, so walking it backwards puts
    // the root on top at pos 0 and the server's own certificate last, indented furthest.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++pos)
        _menu->addMenu(buildCertMenu(_menu, *it, approved, pos, systemCerts));
}

} // namespace HVC
