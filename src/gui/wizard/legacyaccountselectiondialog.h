// The dialog that lets the user choose which accounts of a legacy configuration to import.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QCheckBox;

namespace HVC {

// Modal, one check box per account, all checked at first; run with exec() and read
// selectedAccountIds() only after Accepted. Main thread only.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    struct AccountItem
    {
        // The account's settings group in the legacy configuration.
        QString accountId;
        QString label;
    };

    explicit LegacyAccountSelectionDialog(const QList<AccountItem> &accounts, QWidget *parent = nullptr);

    // The ids whose check boxes are on, in ascending id order, each once.
    [[nodiscard]] QStringList selectedAccountIds() const;

private:
    // A later item with the same id replaces the earlier one here.
    QMap<QString, QCheckBox *> _checkBoxes;
};

} // namespace HVC
