// The proxy-authentication dialog.
#include "proxyauthdialog.h"

#include "ui_proxyauthdialog.h"

namespace HVC {

// Passes values straight between its caller and the generated form and keeps no copy of them.
// username() and password() read the fields as they stand, so the typed text stays readable after
// the dialog closes, until reset() empties it.
ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::ProxyAuthDialog>())
{
    _ui->setupUi(this);
}

ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _ui->proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _ui->usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _ui->passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    _ui->usernameEdit->setFocus(Qt::OtherFocusReason);
    _ui->usernameEdit->clear();
    _ui->passwordEdit->clear();
}

} // namespace HVC
