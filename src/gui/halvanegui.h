// The tray controller: the tray icon and its window, and the program's other windows (settings,
// log window, share and file dialogs), opened on request.
#pragma once

#include "account.h"
#include "accountstate.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QWidget;

namespace HVC {

class Application;

// Made by the application, which keeps it in a guarded pointer. Main thread only.
class halvaneGui : public QObject
{
    Q_OBJECT
public:
    explicit halvaneGui(Application *parent);
    ~halvaneGui() override;

    // Shows the window normal (not minimised), raises and activates it.
    static void raiseDialog(QWidget *raiseWidget);

    // Has the tray load and prepare its window.
    void createTray();
    void hideAndShowTray();

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotNeedToAcceptTermsOfService(HVC::AccountPtr account, HVC::AccountState::State state);
    void slotNewAccountWizard();
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotShowSettingsForSandboxReapproval();
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void slotShutdown();
    void slotToggleLogBrowser();
    void slotTrayMessageIfServerUnsupported(HVC::AccountPtr account);

private:
    Application *_app;
};

} // namespace HVC
