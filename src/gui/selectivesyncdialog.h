// The dialog "Choose What to Sync": the selective-sync tree above OK and Cancel, for a sync
// folder (its journal is read and written) or for a remote folder not synced yet (nothing stored).
#pragma once

#include "account.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QPushButton;

namespace HVC {

class Folder;
class SelectiveSyncWidget;

// The folder form never outlives its folder: it deletes itself when the folder goes. Main
// thread only.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    // The folder form; OK stays disabled when the folder's journal cannot be read.
    SelectiveSyncDialog(AccountPtr account, Folder *folder, QWidget *parent = nullptr,
        Qt::WindowFlags flags = Qt::WindowFlags());
    // The remote-path form; the caller takes the result.
    SelectiveSyncDialog(AccountPtr account, const QString &folder, const QStringList &blacklist,
        QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void accept() override;

    [[nodiscard]] QStringList createBlackList() const;
    [[nodiscard]] QStringList oldBlackList() const;
    [[nodiscard]] qint64 estimatedSize() const;

    [[nodiscard]] SelectiveSyncWidget *selectiveSyncWidget() const { return _selectiveSync; }

private:
    void init(const AccountPtr &account);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    QPointer<Folder> _folder;
    QPushButton *_okButton = nullptr;
};

} // namespace HVC
