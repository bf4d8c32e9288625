// The modal dialog that asks for the password of a share.
#pragma once

#include <QDialog>

#include <memory>

namespace HVC {

namespace Ui {
    class PasswordInputDialog;
}

// Owns its form; the description and error labels show only when they have text. Main thread only.
class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);
    ~PasswordInputDialog() override;

    [[nodiscard]] QString password() const;

private:
    std::unique_ptr<Ui::PasswordInputDialog> _ui;
};

} // namespace HVC
