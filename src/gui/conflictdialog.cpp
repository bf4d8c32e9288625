// The conflict dialog, as far as it exists: it names the file and its two versions.
#include "conflictdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace HVC {

Q_LOGGING_CATEGORY(lcConflictDialog, "brevora.gui.conflictdialog", QtInfoMsg)

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _label(new QLabel(this))
{
    setObjectName(QStringLiteral("conflictDialog"));
    _label->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_label);
    layout->addWidget(buttons);
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    _baseFilename = baseFilename;
    setWindowTitle(tr("Conflicting versions of %1.").arg(baseFilename));
    updateText();
}

void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _localVersionFilename = localVersionFilename;
    updateText();
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _remoteVersionFilename = remoteVersionFilename;
    updateText();
}

void ConflictDialog::updateText()
{
    qCDebug(lcConflictDialog) << "conflict of" << _localVersionFilename << "and" << _remoteVersionFilename
                              << ": resolving is not available yet";
    _label->setText(
        tr("Local version: %1\nServer version: %2").arg(_localVersionFilename, _remoteVersionFilename));
}

} // namespace HVC
