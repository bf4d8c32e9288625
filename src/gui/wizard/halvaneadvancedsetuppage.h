// Page 6 of the setup wizard, the last: the local folder and the sync mode.
#pragma once

#include <QWizardPage>

namespace HVC {

class HalvaneWizard;

// Shows its title and a note until its login or choice is built. Owned by the wizard.
class HalvaneAdvancedSetupPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit HalvaneAdvancedSetupPage(HalvaneWizard *wizard);

    [[nodiscard]] int nextId() const override;

public slots:
    void slotStyleChanged();

signals:
    void createLocalAndRemoteFolders(const QString &localFolder, const QString &remoteFolder);
};

} // namespace HVC
