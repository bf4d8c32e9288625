// The legacy account selection.
#include "legacyaccountselectiondialog.h"

#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(
    const QList<AccountItem> &accounts, QWidget *parent)
    : QDialog(parent)
    , _accounts(accounts)
{
    setWindowTitle(tr("Legacy import"));
}

int LegacyAccountSelectionDialog::exec()
{
    qCInfo(lcWizard) << "Choosing among" << _accounts.size()
                     << "legacy accounts is not available yet; not importing";
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
}

} // namespace HVC
