// The client-certificate dialog.
#include "addcertificatedialog.h"

#include "sandboxaccess.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Builds in code a dialog that asks for a client certificate file and its password. The two input
// fields and the error label are kept as members: the browse handler fills the path, the getters
// read the fields, and showErrorMessage() and reinit() set or clear what the user sees. Pressing
// OK checks nothing here, so judging the input is up to the caller.
AddCertificateDialog::AddCertificateDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AddCertificateDialog"));
    resize(478, 225);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("SSL client certificate authentication"));

    auto *layout = new QVBoxLayout(this);
    // A fixed prompt despite its name; errors that occur later go to _labelErrorCertif.
    auto *labelErrorMessage = new QLabel(tr("This server probably requires a SSL client certificate."), this);
    labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
    labelErrorMessage->setWordWrap(true);
    layout->addWidget(labelErrorMessage);

    // Created without a parent, like pathRow below: addLayout() and addRow() hand them over, while
    // the widgets belong to the dialog from the start.
    auto *form = new QFormLayout;
    auto *labelCertificateFile = new QLabel(tr("Certificate & Key (pkcs12):"), this);
    labelCertificateFile->setObjectName(QStringLiteral("labelCertificateFile"));
    auto *pathRow = new QHBoxLayout;
    _lineEditCertificatePath = new QLineEdit(this);
    _lineEditCertificatePath->setObjectName(QStringLiteral("lineEditCertificatePath"));
    auto *browse = new QPushButton(tr("Browse …"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowseCertificate"));
    pathRow->addWidget(_lineEditCertificatePath);
    pathRow->addWidget(browse);
    form->addRow(labelCertificateFile, pathRow);
    auto *labelPassword = new QLabel(tr("Certificate password:"), this);
    labelPassword->setObjectName(QStringLiteral("labelPWDCertificate"));
    _lineEditPWDCertificate = new QLineEdit(this);
    _lineEditPWDCertificate->setObjectName(QStringLiteral("lineEditPWDCertificate"));
    _lineEditPWDCertificate->setEchoMode(QLineEdit::Password);
    form->addRow(labelPassword, _lineEditPWDCertificate);
    layout->addLayout(form);

    auto *note =
        new QLabel(tr("An encrypted pkcs12 bundle is strongly recommended as a copy will be stored in the "
                      "configuration file."),
            this);
    note->setObjectName(QStringLiteral("label"));
    note->setWordWrap(true);
    layout->addWidget(note);

    _labelErrorCertif = new QLabel(this);
    _labelErrorCertif->setObjectName(QStringLiteral("labelErrorCertif"));
    _labelErrorCertif->setWordWrap(true);
    // A copy: the colours take effect only with setPalette() below. Errors appear red in active
    // and inactive windows and grey when the label is disabled.
    QPalette palette = _labelErrorCertif->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, QColor(255, 0, 0));
        palette.setColor(group, QPalette::Text, QColor(231, 23, 12));
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(119, 120, 120));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    _labelErrorCertif->setPalette(palette);
    layout->addWidget(_labelErrorCertif);
    layout->addStretch(1);

    auto *buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    // accept() and reject() only hide the dialog, so the getters still return the entered values
    // after it has closed.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected by hand although the handler follows Qt's on_<object>_<signal> naming; adding
    // connectSlotsByName() as well could run it twice for each click.
    connect(
        browse, &QPushButton::clicked, this, &AddCertificateDialog::on_pushButtonBrowseCertificate_clicked);

    _labelErrorCertif->setText({});
}

QString AddCertificateDialog::getCertificatePath() const
{
    return _lineEditCertificatePath->text();
}

QString AddCertificateDialog::getCertificatePasswd() const
{
    return _lineEditPWDCertificate->text();
}

void AddCertificateDialog::showErrorMessage(const QString &message)
{
    _labelErrorCertif->setText(message);
}

// Readies the dialog for another use, since closing it leaves the path, the password and the last
// error in place.
void AddCertificateDialog::reinit()
{
    _labelErrorCertif->clear();
    _lineEditCertificatePath->clear();
    _lineEditPWDCertificate->clear();
}

void AddCertificateDialog::on_pushButtonBrowseCertificate_clicked()
{
    const auto url = QFileDialog::getOpenFileUrl(
        this, tr("Select a certificate"), QUrl(), tr("Certificate files (*.p12 *.pfx)"));
    // Cancelling the file dialog returns an empty URL and keeps the path entered before.
    if (url.isEmpty())
        return;
    // Access to the chosen file is tried before its path is accepted. On failure the old path
    // stays and the error label says why. The file itself is not read here, so a wrong password or
    // a damaged bundle goes unnoticed at this point.
    const auto access = Utility::MacSandboxSecurityScopedAccess::create(url);
    if (access->isValid())
        _lineEditCertificatePath->setText(url.toLocalFile());
    else
        _labelErrorCertif->setText(tr("Could not access the selected certificate file."));
}

} // namespace HVC
