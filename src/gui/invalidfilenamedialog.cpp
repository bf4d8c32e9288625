// The invalid-name dialog, as far as it exists.
#include "invalidfilenamedialog.h"

#include "folder.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace HVC {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "brevora.gui.invalidfilename", QtInfoMsg)

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
    FileLocation location, InvalidMode mode, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folder(folder)
    , _filePath(filePath)
    , _location(location)
    , _mode(mode)
{
    setObjectName(QStringLiteral("invalidFilenameDialog"));
    setWindowTitle(tr("Rename file"));
    qCInfo(lcInvalidFilenameDialog) << "invalid name" << filePath << ": renaming is not available yet";
    auto *label = new QLabel(tr("The name of %1 is not valid.").arg(filePath), this);
    label->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(buttons);
}

} // namespace HVC
