// Takes a PKCS#12 client certificate (file and password) for a server that asks for one.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace HVC {

// Application-modal, shown with show() and reused by the server address page, which reads the
// file and imports the bundle. Main thread only.
class AddCertificateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AddCertificateDialog(QWidget *parent = nullptr);

    [[nodiscard]] QString getCertificatePath() const;
    [[nodiscard]] QString getCertificatePasswd() const;
    void showErrorMessage(const QString &message);
    // Clears the error, the path and the password.
    void reinit();

private slots:
    void on_pushButtonBrowseCertificate_clicked();

private:
    QLabel *_labelErrorCertif;
    QLineEdit *_lineEditCertificatePath;
    QLineEdit *_lineEditPWDCertificate;
};

} // namespace HVC
