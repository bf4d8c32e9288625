// The case-clash dialog, as far as it exists.
#include "caseclashfilenamedialog.h"

#include "folder.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace HVC {

Q_LOGGING_CATEGORY(lcCaseClashDialog, "brevora.gui.caseclash", QtInfoMsg)

CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
    const QString &conflictFilePath, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _conflictFilePath(conflictFilePath)
{
    setObjectName(QStringLiteral("caseClashFilenameDialog"));
    qCInfo(lcCaseClashDialog) << "case clash of" << filePath << "and" << conflictFilePath
                              << ": renaming is not available yet";
    auto *label = new QLabel(tr("%1 clashes with %2.").arg(filePath, conflictFilePath), this);
    label->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(buttons);
}

} // namespace HVC
