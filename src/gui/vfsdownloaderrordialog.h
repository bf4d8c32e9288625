// Tells the user that a placeholder's content could not be downloaded, with the technical
// reason behind a button.
#pragma once

#include <QDialog>

#include <memory>

namespace HVC {

namespace Ui {
    class VfsDownloadErrorDialog;
}

// Modeless; one per failure, and nothing waits for its answer. Main thread only.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

private:
    std::unique_ptr<Ui::VfsDownloadErrorDialog> _ui;
};

} // namespace HVC
