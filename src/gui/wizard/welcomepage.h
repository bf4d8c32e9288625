// Page 0 of the setup wizard: the greeting with a slide show, "Log in", "Sign up with provider"
// and a link about hosting one's own server. The wizard starts at page 1, so it is built but
// not shown.
#pragma once

#include <QWizardPage>

class QPushButton;

namespace HVC {

class HalvaneWizard;
class LinkLabel;
class SlideShow;

// Owned by the wizard. Main thread only.
class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(HalvaneWizard *halvaneWizard);
    ~WelcomePage() override;

    [[nodiscard]] int nextId() const override;
    void initializePage() override;
    void setLoginButtonDefault();
    [[nodiscard]] SlideShow *slideShow() const { return _slideShow; }

private:
    void setupUi();
    void styleSlideShow();

    HalvaneWizard *_halvaneWizard;
    int _nextPage;
    SlideShow *_slideShow = nullptr;
    QPushButton *_slideShowPreviousButton = nullptr;
    QPushButton *_slideShowNextButton = nullptr;
    QPushButton *_loginButton = nullptr;
    QPushButton *_createAccountButton = nullptr;
    LinkLabel *_hostYourOwnServerLabel = nullptr;
};

} // namespace HVC
