// The legacy account selection.
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace HVC {

// Builds a check box for each offered account and keeps the boxes in a map keyed by account id,
// from which selectedAccountIds() later reads the user's choice. OK and Cancel only end the dialog
// with their result; the check boxes keep their state either way, so the caller has to look at the
// result first.
LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(
    const QList<AccountItem> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LegacyAccountSelectionDialog"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));

    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(tr("Select the accounts to import from the legacy configuration:"), this);
    label->setObjectName(QStringLiteral("legacyAccountsLabel"));
    layout->addWidget(label);
    for (const auto &account : accounts) {
        auto *checkBox = new QCheckBox(account.label, this);
        checkBox->setObjectName(QStringLiteral("legacyAccount_") + account.accountId);
        checkBox->setChecked(true);
        layout->addWidget(checkBox);
        _checkBoxes.insert(account.accountId, checkBox);
    }
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Walks the map in key order, not in the order shown. Ids compare as strings, so "10" comes before
// "2". With nothing checked the list is empty.
QStringList LegacyAccountSelectionDialog::selectedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked())
            ids.append(it.key());
    }
    return ids;
}

} // namespace HVC
