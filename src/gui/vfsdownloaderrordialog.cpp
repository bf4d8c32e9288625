// The placeholder download error dialog.
#include "vfsdownloaderrordialog.h"

#include "ui_vfsdownloaderrordialog.h"

namespace HVC {

// Fills the generated form with the file name and the reason of a failed download. The reason
// starts out hidden; the details button reveals it and then hides itself, so the step cannot be
// undone in the same dialog.
VfsDownloadErrorDialog::VfsDownloadErrorDialog(
    const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::VfsDownloadErrorDialog>())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _ui->descriptionLabel->setText(tr("Error downloading %1").arg(fileName));
    _ui->explanationLabel->setText(tr("%1 could not be downloaded.").arg(fileName));
    // The server's message may carry markup: shown as it is.
    _ui->moreDetailsLabel->setTextFormat(Qt::PlainText);
    _ui->moreDetailsLabel->setText(errorMessage);
    _ui->moreDetailsLabel->hide();

    connect(_ui->moreDetailsButton, &QPushButton::clicked, this, [this] {
        _ui->moreDetailsLabel->show();
        _ui->moreDetailsButton->hide();
    });
}

// Defined here because the unique_ptr needs the complete form class to delete it, and the header
// only declares that class.
VfsDownloadErrorDialog::~VfsDownloadErrorDialog() = default;

} // namespace HVC
