// Page 5 of the setup wizard: the server's terms of service, accepted in the browser while the
// page checks the server until they are signed.
#pragma once

#include <QPointer>
#include <QWizardPage>

class QVBoxLayout;

namespace HVC {

class HalvaneWizard;
class TermsOfServiceChecker;
class TermsOfServiceCheckWidget;

// Owns its widget and, while current, one terms checker of the wizard's account. Left only
// through the wizard's successfulStep once the terms are signed; checks and their replies while
// another page is current do nothing. Main thread only.
class TermsOfServiceWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    explicit TermsOfServiceWizardPage(QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] int nextId() const override;

    [[nodiscard]] TermsOfServiceCheckWidget *checkWidget() const { return _termsOfServiceCheckWidget; }

signals:
    void styleChanged();

public slots:
    void slotPollNow();
    void termsOfServiceChecked();

private:
    [[nodiscard]] bool isCurrent() const;

    QVBoxLayout *_layout;
    TermsOfServiceCheckWidget *_termsOfServiceCheckWidget;
    HalvaneWizard *_halvaneWizard = nullptr;
    QPointer<TermsOfServiceChecker> _termsOfServiceChecker;
};

} // namespace HVC
