// The global ignore-list editor.
#include "ignorelisteditor.h"

#include "configfile.h"
#include "folderman.h"
#include "ignorelisttablewidget.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

namespace HVC {

// Builds the editor for the global ignore patterns and the hidden-files switch, and stores both
// when the dialog is accepted. The table widget holds the patterns during editing: first the
// program's fixed rows, then those of the user's exclude file. Restoring the defaults fills the
// table anew from the system's file, but that too reaches the disk only with OK; Cancel drops it.
IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HVC__IgnoreListEditor"));
    setWindowTitle(tr("Ignored Files Editor"));
    resize(555, 609);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    auto *globalBox = new QGroupBox(tr("Global Ignore Settings"), this);
    globalBox->setObjectName(QStringLiteral("groupBox"));
    auto *globalGrid = new QGridLayout(globalBox);
    globalGrid->setObjectName(QStringLiteral("gridLayout_2"));
    _syncHiddenFiles = new QCheckBox(tr("Sync hidden files"), globalBox);
    _syncHiddenFiles->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
    globalGrid->addWidget(_syncHiddenFiles, 0, 0);
    grid->addWidget(globalBox, 0, 0);

    auto *patternsBox = new QGroupBox(tr("Files Ignored by Patterns"), this);
    patternsBox->setObjectName(QStringLiteral("groupBox_2"));
    auto *patternsGrid = new QGridLayout(patternsBox);
    patternsGrid->setObjectName(QStringLiteral("gridLayout"));
    _table = new IgnoreListTableWidget(patternsBox);
    _table->setObjectName(QStringLiteral("ignoreTableWidget"));
    patternsGrid->addWidget(_table, 0, 0);
    grid->addWidget(patternsBox, 1, 0);

    _buttonBox = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(_buttonBox, 4, 0);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const ConfigFile cfg;
    _userExcludeFile = cfg.excludeFile(ConfigFile::UserScope);
    // Has to come before the fixed rows are added: addPattern() gives a read-only row the tooltip
    // that is set at that moment, and later changes do not reach it.
    _table->setReadOnlyTooltip(
        tr("This entry is provided by the system at \"%1\" and cannot be modified in this view.")
            .arg(QDir::toNativeSeparators(cfg.excludeFile(ConfigFile::SystemScope))));
    setupTableReadOnlyItems();
    _table->readIgnoreFile(_userExcludeFile, false);

    auto *folderMan = FolderMan::instance();
    // The box says the opposite of the setting: hidden files being ignored means unchecked.
    // ignoreHiddenFiles() turns it back. Without a folder manager it starts checked.
    _syncHiddenFiles->setChecked(!folderMan || !folderMan->ignoreHiddenFiles());

    connect(this, &QDialog::accepted, this, [this] {
        _table->slotWriteIgnoreFile(_userExcludeFile);
        if (auto *folderMan = FolderMan::instance())
            folderMan->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    // clicked() comes for OK and Cancel too, so the slot sorts out the button by its role; Restore
    // Defaults has ResetRole.
    connect(_buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);
}

IgnoreListEditor::~IgnoreListEditor() = default;

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_syncHiddenFiles->isChecked();
}

void IgnoreListEditor::setupTableReadOnlyItems()
{
    // Added as not deletable and read-only. ignoreFileContent() skips read-only rows, so these
    // never end up in the user's file.
    for (const auto &pattern : {QStringLiteral(".rezod_journal.db*"), QStringLiteral("._sync_*.db*"),
             QStringLiteral(".sync_*.db*"), QStringLiteral(".tolvary-archive")}) {
        _table->addPattern(pattern, false, true);
    }
}

void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    if (_buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    // Clears the fixed rows as well, so they are added again before the file is read; without
    // clearing, every pattern would stand there twice.
    _table->slotRemoveAllItems();
    setupTableReadOnlyItems();
    // The system's patterns come in as editable rows, so OK writes them into the user's own file.
    _table->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace HVC
