// The share password dialog over its designer form.
#include "passwordinputdialog.h"

#include "ui_passwordinputdialog.h"

namespace HVC {

// Creates the form's widgets with setupUi, only then fills the two labels and hides those without
// text, and lets password() read the current content of the line edit.
PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::PasswordInputDialog>())
{
    _ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    _ui->passwordLineEditLabel->setText(description);
    _ui->passwordLineEditLabel->setVisible(!description.isEmpty());
    _ui->labelErrorMessage->setText(error);
    _ui->labelErrorMessage->setVisible(!error.isEmpty());
}

// Defined here, where the form class is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
PasswordInputDialog::~PasswordInputDialog() = default;

QString PasswordInputDialog::password() const
{
    return _ui->passwordLineEdit->text();
}

} // namespace HVC
