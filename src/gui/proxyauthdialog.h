// The dialog that asks for the user name and password a proxy demands.
#pragma once

#include <QDialog>

#include <memory>

namespace HVC {

namespace Ui {
    class ProxyAuthDialog;
}

// Made once by the proxy-authentication handler and reused for every question. Main thread only.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    void setProxyAddress(const QString &address);
    [[nodiscard]] QString username() const;
    [[nodiscard]] QString password() const;
    // Empties both fields and puts the focus on the user name.
    void reset();

private:
    std::unique_ptr<Ui::ProxyAuthDialog> _ui;
};

} // namespace HVC
