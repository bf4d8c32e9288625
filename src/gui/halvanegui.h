// The tray controller: connects the tray icon, notifications and the program's windows (settings,
// log window, wizard, file dialogs) to the rest of the program, and keeps the tray icon and its
// tooltip current.
#pragma once

#include "account.h"
#include "accountstate.h"
#include "progressdispatcher.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>


class QWidget;

namespace HVC {

class Application;
class Folder;
class LogBrowser;
class SettingsDialog;
class Systray;

// Made once by the application (its QObject parent), which may be null in tests. Creates the QML
// engine and registers the QML module. Main thread only.
class halvaneGui : public QObject
{
    Q_OBJECT
public:
    explicit halvaneGui(Application *parent);
    ~halvaneGui() override;

    // For a widget without a parent widget: shows it normal (not minimised), raises and
    // activates it.
    static void raiseDialog(QWidget *raiseWidget);

    // Has the tray load and prepare its window.
    void createTray();
    void hideAndShowTray();

    [[nodiscard]] QQmlApplicationEngine *qmlEngine() const { return _engine; }
    // How often the icon and tooltip were computed; for tests and benchmarks.
    [[nodiscard]] int overallStatusComputations() const { return _overallStatusComputations; }
    // The open settings window and the log window, null until first shown; for tests.
    [[nodiscard]] SettingsDialog *settingsDialog() const;
    [[nodiscard]] LogBrowser *logBrowser() const;

signals:
    void isShowingSettingsDialog();

public slots:
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotComputeOverallSyncStatus();
    void slotUpdateProgress(const QString &folder, const HVC::ProgressInfo &progress);
    void slotSyncStateChange(HVC::Folder *folder);
    void slotShowTrayMessage(const QString &title, const QString &message);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotNeedToAcceptTermsOfService(HVC::AccountPtr account, HVC::AccountState::State state);
    void slotTrayMessageIfServerUnsupported(HVC::AccountPtr account);
    void slotFolderOpenAction(const QString &alias);
    void slotNewAccountWizard();
    void slotOpenMainDialog();
    void slotShowSettings();
    void slotOpenSettingsDialog();
    void slotShowSettingsForSandboxReapproval();
    void slotSettingsDialogActivated();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotShutdown();
    void slotToggleLogBrowser();

private:
    Application *_app;
    QPointer<Systray> _tray;
    QPointer<QQmlApplicationEngine> _engine;
    QTimer _computeSoon;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    int _overallStatusComputations = 0;
};

} // namespace HVC
