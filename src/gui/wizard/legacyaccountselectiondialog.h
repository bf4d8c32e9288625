// The dialog that lets the user choose which accounts of a legacy configuration to import.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

namespace HVC {

// Modal; main thread only.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    struct AccountItem
    {
        QString accountId;
        QString label;
    };

    explicit LegacyAccountSelectionDialog(const QList<AccountItem> &accounts, QWidget *parent = nullptr);

    // Until the selection can be shown, the import is declined: nothing is imported unasked.
    int exec() override;
    // The ids whose check boxes are on, ordered by id.
    [[nodiscard]] QStringList selectedAccountIds() const { return _selected; }

private:
    QList<AccountItem> _accounts;
    QStringList _selected;
};

} // namespace HVC
