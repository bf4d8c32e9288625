// The exclude-file table: reading, editing and writing one pattern file.
#include "ignorelisttablewidget.h"

#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "plaintextmessagebox.h"

#include <QFile>
#include <QLoggingCategory>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSpacerItem>
#include <QTableWidget>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

// Shows one exclude file as a table, lets the user edit it and writes it back. readIgnoreFile()
// opens the file and readIgnoreLines() turns its patterns into rows through addPattern();
// ignoreFileContent() goes the opposite way for slotWriteIgnoreFile(). The table is the only copy
// of the patterns during editing, and the enabled flag of the pattern cell tells editable rows
// from read-only ones, which are not saved. With a sync folder given, files are reached only below
// that folder; without one, the path is used as it is.
Q_LOGGING_CATEGORY(lcIgnoreList, "brevora.gui.ignorelist", QtInfoMsg)

namespace {

    constexpr int patternCol = 0;
    constexpr int deletableCol = 1;
    // The "#!version" line a pattern was read after, written back before it.
    constexpr int versionGuardRole = Qt::UserRole + 1;

} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("HVC__IgnoreListTableWidget"));
    setWindowTitle(QStringLiteral("IgnoreListTableWidget"));
    resize(342, 378);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    _table = new QTableWidget(0, 2, this);
    _table->setObjectName(QStringLiteral("tableWidget"));
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setHorizontalHeaderLabels({tr("Pattern"), tr("Allow Deletion")});
    _table->horizontalHeader()->setSectionResizeMode(patternCol, QHeaderView::Stretch);
    _table->horizontalHeader()->setSectionResizeMode(deletableCol, QHeaderView::ResizeToContents);
    _table->verticalHeader()->setVisible(false);
    grid->addWidget(_table, 0, 0, 4, 1);

    _addButton = new QPushButton(tr("Add"), this);
    _addButton->setObjectName(QStringLiteral("addPushButton"));
    grid->addWidget(_addButton, 0, 1);
    _removeButton = new QPushButton(tr("Remove"), this);
    _removeButton->setObjectName(QStringLiteral("removePushButton"));
    // Nothing is selected yet; slotItemSelectionChanged() enables it for a row that may be
    // removed.
    _removeButton->setEnabled(false);
    grid->addWidget(_removeButton, 1, 1);
    _removeAllButton = new QPushButton(tr("Remove all"), this);
    _removeAllButton->setObjectName(QStringLiteral("removeAllPushButton"));
    grid->addWidget(_removeAllButton, 2, 1);
    // Takes up the spare height of row 3, which keeps the three buttons at the top beside the
    // table that spans rows 0 to 3.
    grid->addItem(new QSpacerItem(20, 322, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    auto *description =
        new QLabel(tr("Files or folders matching a pattern will not be synchronized.\n\n"
                      "Items where deletion is allowed will be deleted if they prevent a directory "
                      "from being removed. This is useful for meta data."),
            this);
    description->setObjectName(QStringLiteral("descriptionLabel"));
    description->setTextFormat(Qt::PlainText);
    description->setWordWrap(true);
    description->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    grid->addWidget(description, 4, 0, 1, 2);

    connect(_addButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_removeButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_removeAllButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);
    connect(
        _table, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
}

IgnoreListTableWidget::~IgnoreListTableWidget() = default;

bool IgnoreListTableWidget::readIgnoreFile(
    const QString &file, bool readOnly, const QString &syncRoot, QString *error)
{
    // Without a sync folder the path is opened directly. A file that cannot be opened, such as one
    // that does not exist yet, adds no rows, and the result is still true.
    if (syncRoot.isEmpty()) {
        QFile ignores(file);
        if (ignores.open(QIODevice::ReadOnly))
            readIgnoreLines(ignores, readOnly);
        return true;
    }
    // A sync folder's list: beneath the folder's handle, only a regular file, never waiting on a
    // FIFO. A link there is never followed: its target's lines would be shown, and written back
    // into the folder.
    const auto relative = FileSystem::relativeBelow(syncRoot, file);
    // Two cases stop here: no relative path at all, and an empty one, which names no file inside
    // the folder.
    if (!relative || relative->isEmpty()) {
        qCWarning(lcIgnoreList) << "Not reading" << file << ": it is no file below" << syncRoot;
        if (error)
            *error = tr("The ignore list \"%1\" lies outside the sync folder \"%2\".").arg(file, syncRoot);
        return false;
    }
    QString reason;
    const int fd = FileSystem::openFileBelow(syncRoot, *relative, nullptr, &reason);
    if (fd < 0) {
        // Kept at once, because logging and the other calls below may overwrite errno.
        const int failure = errno;
        // A folder without a list of its own is normal: no rows, no error text, and true.
        if (failure == ENOENT)
            return true;
        qCWarning(lcIgnoreList) << "Not reading" << file << "below" << syncRoot << ":" << reason;
        if (error) {
            // The look only picks the words: what stands there is never opened again.
            struct stat info;
            // The structure holds values only if this succeeds, so both branches test the result
            // before they read the mode. If it fails, the general text with the reason is used.
            const bool looked = FileSystem::statBelow(syncRoot, *relative, &info);
            if (looked && S_ISLNK(info.st_mode)) {
                *error = tr("The ignore list \"%1\" is a symbolic link. It is not followed, so the "
                            "patterns of its target are neither shown nor changed here. Remove the "
                            "link to give this folder a list of its own.")
                             .arg(file);
            } else if (looked && !S_ISREG(info.st_mode)) {
                *error = tr("The ignore list \"%1\" is no regular file but a pipe, socket, device or "
                            "folder, so it is neither shown nor changed here. Remove it to give this "
                            "folder a list of its own.")
                             .arg(file);
            } else {
                *error = tr("The ignore list \"%1\" cannot be read: %2").arg(file, reason);
            }
        }
        return false;
    }
    QFile ignores;
    // With AutoCloseHandle the QFile closes the descriptor when it goes out of scope. If open()
    // fails it has not taken it over, so it is closed by hand.
    if (!ignores.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = tr("The ignore list \"%1\" cannot be read: %2").arg(file, ignores.errorString());
        return false;
    }
    readIgnoreLines(ignores, readOnly);
    return true;
}

// Appends a row per pattern to those already in the table. A guard line followed by "]*.tmp" gives
// one row with the pattern "*.tmp", the deletion box checked and the guard stored with it.
void IgnoreListTableWidget::readIgnoreLines(QIODevice &ignores, bool readOnly)
{
    QString versionGuard;
    while (!ignores.atEnd()) {
        auto line = QString::fromUtf8(ignores.readLine());
        // The last line of a file may lack the newline, so it is cut only where it is present.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // Tested before the comment check below, which would drop the line because it also starts
        // with "#". Of two guards in a row, the later one counts.
        if (line.startsWith(QLatin1String("#!version"))) {
            versionGuard = line;
            continue;
        }
        // A guard applies to the next line only: dropped with a comment or blank line it guarded.
        const auto guard = std::exchange(versionGuard, QString());
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line == QLatin1String("\\#*#"))
            continue;
        // A leading "]" marks a pattern whose matches may be deleted. It becomes the check box and
        // is put back by ignoreFileContent().
        const auto deletable = line.startsWith(QLatin1Char(']'));
        addPattern(deletable ? line.mid(1) : line, deletable, readOnly, guard);
    }
}

int IgnoreListTableWidget::addPattern(
    const QString &pattern, bool deletable, bool readOnly, const QString &versionGuard)
{
    // The old count is the index of the new row: with 4 rows it gets index 4 and the count becomes
    // 5.
    const auto row = _table->rowCount();
    _table->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem(pattern);
    if (!versionGuard.isEmpty())
        patternItem->setData(versionGuardRole, versionGuard);
    _table->setItem(row, patternCol, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // These flags leave out editing and selecting, so the cell can only be checked or unchecked.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _table->setItem(row, deletableCol, deletableItem);

    if (readOnly) {
        // The exclusive or toggles the flag. It clears it here because both items are still
        // enabled at this point; applied a second time it would enable them again.
        patternItem->setFlags(patternItem->flags() ^ Qt::ItemIsEnabled);
        patternItem->setToolTip(_readOnlyTooltip);
        deletableItem->setFlags(deletableItem->flags() ^ Qt::ItemIsEnabled);
    }
    _removeAllButton->setEnabled(true);
    return row;
}

// Makes the file's text from the editable rows in table order. Comments and blank lines were
// dropped on reading, so they do not come back.
QByteArray IgnoreListTableWidget::ignoreFileContent() const
{
    QByteArray content;
    for (int row = 0; row < _table->rowCount(); ++row) {
        const auto *patternItem = _table->item(row, patternCol);
        const auto *deletableItem = _table->item(row, deletableCol);
        // A disabled pattern cell marks a read-only row, which belongs to the program or another
        // list and is left out.
        if (!patternItem || !patternItem->flags().testFlag(Qt::ItemIsEnabled))
            continue;
        // Written right before its pattern, since a guard counts for the next line only. As it is
        // stored in the row's item, removing the row removes the guard too.
        const auto guard = patternItem->data(versionGuardRole).toString();
        if (!guard.isEmpty())
            content += guard.toUtf8() + '\n';
        // A typed "#name" is written as "\#name", or it would be read back as a comment. It then
        // shows as "\#name", which no longer starts with "#" and is saved unchanged. With "]" in
        // front the line does not start with "#", so no backslash is needed.
        QByteArray prepend;
        if (deletableItem && deletableItem->checkState() == Qt::Checked)
            prepend = "]";
        else if (patternItem->text().startsWith(QLatin1Char('#')))
            prepend = "\\";
        content += prepend + patternItem->text().toUtf8() + '\n';
    }
    return content;
}

bool IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file, const QString &syncRoot)
{
    // Written whole beside the old list and renamed over it, so a failed write keeps the old one.
    const QByteArray content = ignoreFileContent();
    bool written = false;
    QString reason;
    // Leads to three cases: a file below the sync folder is replaced there, a path outside it is
    // refused, and without a sync folder the path is written directly.
    const auto relative = syncRoot.isEmpty() ? std::nullopt : FileSystem::relativeBelow(syncRoot, file);
    if (relative) {
        // Beneath the folder's handle, and only over a regular file: a link or any other kind put
        // at the list's name stays as it is.
        written = FileSystem::replaceFileBelow(syncRoot, *relative, content, 0666, &reason, nullptr,
            FileSystem::ReplaceExisting::RegularFileOnly);
        if (!written)
            qCWarning(lcIgnoreList) << "Not writing" << file << "below" << syncRoot << ":" << reason;
    } else if (!syncRoot.isEmpty()) {
        qCWarning(lcIgnoreList) << "Not writing" << file << ": it is no file below" << syncRoot;
    } else {
        // The chain stops at the first failure. If fewer bytes are written than the content has,
        // commit() is not reached and QSaveFile discards its temporary file, leaving the old list
        // in place.
        QSaveFile ignores(file);
        written = ignores.open(QIODevice::WriteOnly) && ignores.write(content) == content.size()
            && ignores.commit();
    }
    if (!written) {
        // Only the branch that writes below a sync folder can fill the reason; otherwise the box
        // shows this sentence alone.
        const QString text = tr("Cannot write changes to \"%1\".").arg(file);
        PlainTextMessageBox::warning(this, tr("Could not open file"),
            reason.isEmpty() ? text : text + QStringLiteral("\n\n") + reason, QMessageBox::Ok);
    }

    // A pattern that no longer excludes a folder must bring it back although its etag is unchanged.
    if (auto *folderMan = FolderMan::instance()) {
        for (auto *folder : folderMan->map()) {
            // Marked before the folder is scheduled, so that the run which follows finds the mark.
            // All folders are included because a global list applies to each of them.
            folder->journalDb().forceRemoteDiscoveryNextSync();
            folderMan->scheduleFolder(folder);
        }
    }
    return written;
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const auto *item = _table->currentItem();
    // No current item, or one in a read-only row, keeps the button off.
    _removeButton->setEnabled(item && item->flags().testFlag(Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    const auto *item = _table->currentItem();
    // Checked again here, so the slot keeps read-only rows whatever state the button is in.
    if (!item || !item->flags().testFlag(Qt::ItemIsEnabled))
        return;
    // Deletes the row's items, so the pointer taken above must not be used after this line.
    _table->removeRow(_table->currentRow());
    if (_table->rowCount() == 0)
        _removeAllButton->setEnabled(false);
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Takes the read-only rows along. A caller that needs them has to add them again, as
    // IgnoreListEditor does when it restores the defaults.
    _table->setRowCount(0);
}

void IgnoreListTableWidget::slotAddPattern()
{
    bool okClicked = false;
    const auto pattern = QInputDialog::getText(this, tr("Add Ignore Pattern"),
        tr("Add a new ignore pattern:"), QLineEdit::Normal, QString(), &okClicked);
    // An empty pattern would be saved as a blank line, which reading skips, so it is refused like
    // a cancelled dialog.
    if (!okClicked || pattern.isEmpty())
        return;
    // The new row is editable, has deletion off and goes to the end of the table, hence the
    // scrolling.
    addPattern(pattern, false, false);
    _table->scrollToBottom();
}

} // namespace HVC
