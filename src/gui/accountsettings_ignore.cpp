// The per-folder ignore list (".sync-exclude.lst" in the folder or sub-folder) opened for editing.
#include "accountsettings.h"

#include "ignorelisttablewidget.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace HVC {

// Builds the dialog that edits one folder's ignore list. The table reads the file first, and the
// outcome decides the rest: a list that could be read can be edited and written back with Ok,
// while a failed read puts the error text above a disabled table and leaves Ok disabled. The
// dialog owns the widgets and stays open after the function has returned.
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
    QString error;
    const bool readable = table->readIgnoreFile(ignoreFile, false, syncRoot, &error);
    layout->addWidget(table);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("folderIgnoreListButtons"));
    if (!readable) {
        // What stands at the list's name is never shown nor replaced: only Cancel is left.
        auto *errorRow = new QHBoxLayout;
        auto *icon = new QLabel(dialog);
        icon->setObjectName(QStringLiteral("folderIgnoreListErrorIcon"));
        const int iconSize = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
        icon->setPixmap(
            dialog->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, dialog).pixmap(iconSize));
        icon->setAlignment(Qt::AlignTop);
        errorRow->addWidget(icon);
        auto *errorLabel = new QLabel(error, dialog);
        errorLabel->setObjectName(QStringLiteral("folderIgnoreListError"));
        // Shown literally; with automatic format detection, an error text that looks like HTML
        // would be rendered as rich text.
        errorLabel->setTextFormat(Qt::PlainText);
        errorLabel->setWordWrap(true);
        errorRow->addWidget(errorLabel, 1);
        // The table is already in the layout, so the row goes in at index 0 to stand above it.
        layout->insertLayout(0, errorRow);
        table->setEnabled(false);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    }
    layout->addWidget(buttons);
    // Captured by value, since the locals are gone by the time a button is clicked. Ok has the
    // accept role and writes the table before closing; Cancel has the reject role and closes
    // without writing.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile, syncRoot);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    // open() returns at once instead of waiting for an answer, so nothing after it could rely on
    // the user's choice.
    dialog->open();
}

} // namespace HVC
