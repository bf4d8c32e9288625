// Page 5 of the setup wizard: the server's terms of service, accepted in the browser.
#pragma once

#include <QWizardPage>

namespace HVC {

class HalvaneWizard;

// Shows its title and a note until its login or choice is built. Owned by the wizard.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TermsOfServiceWizardPage(HalvaneWizard *wizard);

    [[nodiscard]] int nextId() const override;

signals:
    void styleChanged();
};

} // namespace HVC
