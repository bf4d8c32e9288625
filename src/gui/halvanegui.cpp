// The tray controller.
#include "halvanegui.h"

#include "application.h"
#include "usernotifications.h"

#include "accountmanager.h"
#include "halvanesetupwizard.h"

#include <QLoggingCategory>
#include <QWidget>

namespace HVC {

Q_LOGGING_CATEGORY(lcHalvaneGui, "brevora.gui.halvanegui", QtInfoMsg)

// Until the tray window and the other windows exist, each request is logged and opens nothing.

halvaneGui::halvaneGui(Application *parent)
    : QObject(parent)
    , _app(parent)
{
}

halvaneGui::~halvaneGui() = default;

void halvaneGui::createTray()
{
    qCInfo(lcHalvaneGui) << "createTray: the tray window is not available yet";
}

void halvaneGui::hideAndShowTray()
{
    qCInfo(lcHalvaneGui) << "hideAndShowTray";
}

void halvaneGui::slotComputeOverallSyncStatus() { }

void halvaneGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (state == AccountState::NeedToSignTermsOfService && account)
        qCInfo(lcHalvaneGui) << "slotNeedToAcceptTermsOfService" << account->displayName();
}

void halvaneGui::raiseDialog(QWidget *raiseWidget)
{
    if (!raiseWidget)
        return;
    raiseWidget->showNormal();
    raiseWidget->raise();
    raiseWidget->activateWindow();
}

void halvaneGui::slotNewAccountWizard()
{
    qCInfo(lcHalvaneGui) << "slotNewAccountWizard";
    HalvaneSetupWizard::runWizard(_app, SLOT(slothalvaneWizardDone(int)));
}

void halvaneGui::slotOpenMainDialog()
{
    qCInfo(lcHalvaneGui) << "slotOpenMainDialog";
}

void halvaneGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcHalvaneGui) << "No configured folders yet, starting setup wizard";
        HalvaneSetupWizard::runWizard(_app, SLOT(slothalvaneWizardDone(int)));
        return;
    }
    qCInfo(lcHalvaneGui) << "slotOpenSettingsDialog";
}

void halvaneGui::slotShowSettingsForSandboxReapproval()
{
    qCInfo(lcHalvaneGui) << "slotShowSettingsForSandboxReapproval";
}

void halvaneGui::slotShowShareDialog(const QString &localPath)
{
    qCInfo(lcHalvaneGui) << "slotShowShareDialog" << localPath;
}

void halvaneGui::slotShowFileActivityDialog(const QString &localPath)
{
    qCInfo(lcHalvaneGui) << "slotShowFileActivityDialog" << localPath;
}

void halvaneGui::slotShowFileActionsDialog(const QString &localPath)
{
    qCInfo(lcHalvaneGui) << "slotShowFileActionsDialog" << localPath;
}

// The desktop's notification service shows the announcement until the tray window exists;
// its action opens the release page.
void halvaneGui::slotShowTrayUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    if (!canOsXSendUserNotification()) {
        qCWarning(lcHalvaneGui).noquote().nospace() << "Tray not ready: " << message;
        return;
    }
    setUserNotificationCenterDelegate();
    sendOsXUpdateNotification(title, message, webUrl);
}

void halvaneGui::slotShutdown()
{
    qCInfo(lcHalvaneGui) << "slotShutdown";
}

void halvaneGui::slotToggleLogBrowser()
{
    qCInfo(lcHalvaneGui) << "slotToggleLogBrowser";
}

void halvaneGui::slotTrayMessageIfServerUnsupported(AccountPtr account)
{
    if (account && account->serverVersionUnsupported())
        qCInfo(lcHalvaneGui) << "Unsupported Server Version" << account->displayName();
}

} // namespace HVC
