// The selective-sync dialog.
#include "selectivesyncdialog.h"

#include "folder.h"
#include "folderman.h"
#include "selectivesyncwidget.h"

#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSelectiveSync)

SelectiveSyncDialog::SelectiveSyncDialog(
    AccountPtr account, Folder *folder, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _folder(folder)
{
    init(account);
    bool ok = false;
    const auto blackList =
        _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok) {
        _selectiveSync->setFolderInfo(_folder->remotePath(), _folder->alias(), blackList);
    } else {
        qCWarning(lcSelectiveSync) << "Could not read the selective sync list of" << _folder->alias();
        _okButton->setEnabled(false);
    }
    // Its journal goes with the folder.
    connect(_folder, &QObject::destroyed, this, &QObject::deleteLater);
}

SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folder,
    const QStringList &blacklist, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    init(account);
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setObjectName(QStringLiteral("selectiveSyncDialog"));
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    _okButton->setObjectName(QStringLiteral("okButton"));
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    auto *cancelButton = buttonBox->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

void SelectiveSyncDialog::accept()
{
    if (!_folder) {
        QDialog::accept();
        return;
    }

    bool ok = false;
    const auto oldBlackList =
        _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        qCWarning(lcSelectiveSync) << "Could not read the selective sync list of" << _folder->alias()
                                   << "; nothing stored";
        return;
    }

    const auto blackList = _selectiveSync->createBlackList();
    if (!_folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)) {
        // Nothing to rediscover when the list did not change on disk.
        qCWarning(lcSelectiveSync) << "Could not store the selective sync list of" << _folder->alias();
        return;
    }

    if (_folder->isBusy())
        _folder->slotTerminateSync();

    const auto oldSet = QSet<QString>(oldBlackList.cbegin(), oldBlackList.cend());
    const auto newSet = QSet<QString>(blackList.cbegin(), blackList.cend());
    auto changes = (oldSet - newSet) + (newSet - oldSet);
    for (const auto &entry : std::as_const(changes)) {
        _folder->journalDb().schedulePathForRemoteDiscovery(entry.toUtf8());
        _folder->schedulePathForLocalDiscovery(entry);
    }

    FolderMan::instance()->scheduleFolderForImmediateSync(_folder);
    QDialog::accept();
}

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize() const
{
    return _selectiveSync->estimatedSize();
}

} // namespace HVC
