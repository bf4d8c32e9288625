// The per-folder ignore list (".sync-exclude.lst" in the folder or sub-folder) opened for editing.
#include "accountsettings.h"

#include "ignorelisttablewidget.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath, const QString &syncRoot)
{
    // The path ends with "/" already.
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    qCInfo(lcAccountSettings) << "Editing the ignore list" << ignoreFile;

    // Without a parent, as a window of its own; it goes when closed.
    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("folderIgnoreListDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *table = new IgnoreListTableWidget(dialog);
    table->setObjectName(QStringLiteral("folderIgnoreListTable"));
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("folderIgnoreListButtons"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile, syncRoot);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    dialog->open();
}

} // namespace HVC
