// The dialog that creates a new sub-folder on the local disk inside a synced directory,
// suggesting a free "New folder" name.
#pragma once

#include <QDialog>
#include <QLoggingCategory>
#include <QString>

#include <memory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderCreationDialog)

namespace Ui {
    class FolderCreationDialog;
}

// Touches neither the server nor the journal. A name is one path segment: "/" and the names "."
// and ".." are refused, so nothing is created outside the destination. Main thread only.
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    // destination: an absolute local directory, without a trailing "/".
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    // The sync folder the destination lies in: the new directory is made through handles from
    // it, so a folder on the way swapped for a link never receives it. Unset: the destination.
    void setSyncFolder(const QString &root) { _syncFolder = root; }

    // "New folder", or "New folder (n)" with the first n from 2 on that no directory has.
    static QString freeFolderName(const QString &destination, const QString &suggestedName);

signals:
    // Once, after the directory was made: destination + "/" + the name.
    void folderCreated(const QString &fullFolderPath);

private slots:
    void accept() override;
    void slotNewFolderNameEditTextEdited();

private:
    [[nodiscard]] static bool isOneSegment(const QString &name);
    void showError(const QString &text);

    std::unique_ptr<Ui::FolderCreationDialog> _ui;
    QString _destination;
    QString _syncFolder;
};

} // namespace HVC
