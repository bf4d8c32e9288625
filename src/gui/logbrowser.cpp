// The log window.
#include "logbrowser.h"

#include "configfile.h"
#include "guiutility.h"
#include "logger.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

// Builds the log window in code and ties its checkbox to the stored setting and the logger.
// Toggling the box runs togglePermanentLogging, which saves the choice and then acts on the
// running Logger; the button opens the folder that Logger names. The window's geometry is restored
// at the end of the constructor and saved in closeEvent, which is why the Close button and the F12
// shortcut both go through QWidget::close.
LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *layout = new QVBoxLayout(this);
    const auto logDir = Logger::instance()->temporaryFolderLogDirPath();
    auto *description = new QLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing "
           "problems.\nSince log files can get large, the client will start a new one for each sync run and "
           "compress older ones. It will also delete log files after a couple of hours to avoid consuming too much "
           "disk space.\nIf enabled, logs will be written to %1")
            .arg(logDir),
        this);
    description->setObjectName(QStringLiteral("logDescriptionLabel"));
    description->setWordWrap(true);
    description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(description);

    auto *enableLogging = new QCheckBox(tr("Enable logging to temporary folder"), this);
    enableLogging->setObjectName(QStringLiteral("enableLoggingCheckBox"));
    // Set before the signal is connected: showing the stored value must not run
    // togglePermanentLogging, which would write the setting back and act on the logger just
    // because the window was built.
    enableLogging->setChecked(ConfigFile().automaticLogDir());
    connect(enableLogging, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(enableLogging);

    auto *persistence =
        new QLabel(tr("This setting persists across client restarts.\n"
                      "Note that using any logging command line options will override this setting."),
            this);
    persistence->setWordWrap(true);
    persistence->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(persistence);

    auto *openFolder = new QPushButton(tr("Open folder"), this);
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolder, &QPushButton::clicked, this, [this] {
        const auto path = Logger::instance()->temporaryFolderLogDirPath();
        // Made as the logger makes it: the logs are the user's alone.
        if (QDir().mkpath(path)) {
            // mkpath also succeeds for a folder that is already there, so each click sets the
            // owner-only mode (0700) again.
            QFile::setPermissions(
                path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        Utility::openLocalPath(path, this);
    });
    layout->addWidget(openFolder);

    layout->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);

    setModal(false);
    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::Key_F12));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // The shortcut works only once the action is added to the window; being its child is not
    // enough.
    addAction(closeAction);

    ConfigFile().restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    auto *logger = Logger::instance();
    if (enabled) {
        // With a log file already open, only the setting is stored and the running log stays as it
        // is; otherwise the folder is set up before the logger moves on to a file.
        if (!logger->isLoggingToFile()) {
            logger->setupTemporaryFolderLogDir();
            logger->enterNextLogFile(QStringLiteral("brevora.log"), Logger::LogType::Log);
        }
        return;
    }
    logger->disableTemporaryFolderLogDir();
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the close and hides the dialog.
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace HVC
