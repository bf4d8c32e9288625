// The welcome page.
#include "welcomepage.h"

#include "brand.h"
#include "halvanewizard.h"
#include "linklabel.h"
#include "slideshow.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

namespace {
    // Logical size. On a screen with a device pixel ratio of 2, styleSlideShow() gets a picture of
    // 480 by 320 physical pixels that still takes up 240 by 160 in the layout.
    const QSize slideSize(240, 160);
}

// The following page is preset to the server address page, so nextId() has a usable answer even
// before one of the buttons has been pressed.
WelcomePage::WelcomePage(HalvaneWizard *halvaneWizard)
    : QWizardPage()
    , _halvaneWizard(halvaneWizard)
    , _nextPage(WizardCommon::Page_ServerSetup)
{
    setupUi();
}

WelcomePage::~WelcomePage() = default;

void WelcomePage::setupUi()
{
    setObjectName(QStringLiteral("WelcomePage"));
    resize(500, 500);
    auto *layout = new QVBoxLayout(this);

    auto *slideRow = new QHBoxLayout;
    _slideShowPreviousButton = new QPushButton(this);
    _slideShowPreviousButton->setObjectName(QStringLiteral("slideShowPreviousButton"));
    _slideShowPreviousButton->setFlat(true);
    // Push buttons inside a dialog are auto-default unless told otherwise. With that left on, an
    // arrow that has the focus would take over the Enter key from "Log in".
    _slideShowPreviousButton->setAutoDefault(false);
    _slideShowPreviousButton->setMaximumWidth(40);
    _slideShow = new SlideShow(this);
    _slideShow->setObjectName(QStringLiteral("slideShow"));
    auto slideFont = _slideShow->font();
    slideFont.setPointSize(12);
    slideFont.setWeight(QFont::Bold);
    _slideShow->setFont(slideFont);
    _slideShowNextButton = new QPushButton(this);
    _slideShowNextButton->setObjectName(QStringLiteral("slideShowNextButton"));
    _slideShowNextButton->setFlat(true);
    _slideShowNextButton->setAutoDefault(false);
    _slideShowNextButton->setMaximumWidth(40);
    slideRow->addWidget(_slideShowPreviousButton);
    slideRow->addWidget(_slideShow, 1);
    slideRow->addWidget(_slideShowNextButton);
    layout->addLayout(slideRow, 1);

    auto *column = new QVBoxLayout;
    _loginButton = new QPushButton(tr("Log in"), this);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setAutoDefault(true);
    _loginButton->setDefault(true);
    _createAccountButton = new QPushButton(tr("Sign up with provider"), this);
    _createAccountButton->setObjectName(QStringLiteral("createAccountButton"));
    _createAccountButton->setAutoDefault(true);
    _hostYourOwnServerLabel = new LinkLabel(this);
    _hostYourOwnServerLabel->setObjectName(QStringLiteral("hostYourOwnServerLabel"));
    // The stretches above and below the buttons, and those to the left and right further down,
    // keep the column centred at its natural width when the wizard grows.
    column->addStretch(1);
    column->addWidget(_loginButton);
    column->addWidget(_createAccountButton);
    column->addWidget(_hostYourOwnServerLabel);
    column->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(column);
    centred->addStretch(1);
    layout->addLayout(centred);

    // Built last but inserted at index 0, which puts the banner above the slides and buttons
    // already in the layout. The style sheet selects the frame by the object name that
    // createMigrationBanner() gives it, so the two names have to stay the same.
    layout->insertWidget(0,
        WizardCommon::createMigrationBanner(this,
            QStringLiteral(
                "QFrame#migrationBanner { background-color: #FFFAEB; border-bottom: 1px solid #D7D7DB; }"),
            tr("<b>Notice</b><br>To improve the quality of the service, you need to migrate your account to the new "
               "platform"),
            tr("Migrate Account"), QUrl(QStringLiteral(TOLVARY_BRAND_WEBSITE))));

    connect(_slideShow, &SlideShow::clicked, _slideShow, &SlideShow::stopShow);
    connect(_slideShowNextButton, &QPushButton::clicked, _slideShow, &SlideShow::nextSlide);
    connect(_slideShowPreviousButton, &QPushButton::clicked, _slideShow, &SlideShow::prevSlide);
    // The target is set before next(), because QWizard asks nextId() while it moves on. Setting it
    // again here also undoes the choice of the sign-up button when the user comes back and logs in
    // instead.
    connect(_loginButton, &QPushButton::clicked, this, [this] {
        _nextPage = WizardCommon::Page_ServerSetup;
        _halvaneWizard->next();
    });
    // Both the registration flag and the target page are in place before setAuthType(), so a page
    // change started from there already finds them.
    connect(_createAccountButton, &QPushButton::clicked, this, [this] {
        _halvaneWizard->setRegistration(true);
        _nextPage = WizardCommon::Page_WebView;
        _halvaneWizard->setAuthType(DetermineAuthTypeJob::WebViewFlow);
    });

    _hostYourOwnServerLabel->setText(tr("Host your own server"));
    _hostYourOwnServerLabel->setAlignment(Qt::AlignCenter);
    QUrl docs;
    docs.setScheme(QStringLiteral("https"));
    docs.setHost(QStringLiteral(TOLVARY_BRAND_DOCS_HOST));
    docs.setPath(QStringLiteral("/server/latest/admin_manual/installation/"));
    docs.setFragment(QStringLiteral("installation"));
    _hostYourOwnServerLabel->setUrl(docs);
}

// Replaces QWizardPage's default, which is the next higher page id. The answer is 1 after "Log in"
// and 4 after the sign-up button.
int WelcomePage::nextId() const
{
    return _nextPage;
}

void WelcomePage::initializePage()
{
    styleSlideShow();
    // Signing up happens on the provider's page inside the wizard: without that page (a build
    // without it, or the browser flow forced) the button would lead nowhere.
    _createAccountButton->setVisible(_halvaneWizard->page(WizardCommon::Page_WebView) != nullptr);
}

// Being the default makes the button react to Enter, but the sign-up button is auto-default too
// and would take that role along with the focus. Hence both calls.
void WelcomePage::setLoginButtonDefault()
{
    _loginButton->setDefault(true);
    _loginButton->setFocus();
}

void WelcomePage::styleSlideShow()
{
    const auto *theme = Theme::instance();
    const auto backgroundColor = palette().window().color();
    // The slides are drawn at the screen's density, so they stay sharp on a dense display.
    const auto slide = [this](const QString &name) {
        const QIcon picture(QStringLiteral(":/client/theme/colored/") + name);
        return picture.pixmap(slideSize, devicePixelRatioF());
    };
    _slideShow->addSlide(
        slide(QStringLiteral("welcome-secure.svg")), tr("Keep your data secure and under your control"));
    _slideShow->addSlide(
        slide(QStringLiteral("welcome-files.svg")), tr("Secure collaboration & file exchange"));
    _slideShow->addSlide(
        slide(QStringLiteral("welcome-groupware.svg")), tr("Easy-to-use web mail, calendaring & contacts"));
    _slideShow->addSlide(
        slide(QStringLiteral("welcome-talk.svg")), tr("Screensharing, online meetings & web conferences"));

    // The arrows are picked for the palette's window colour at the time of the call, light ones or
    // dark ones, so that they stand out from the page behind them.
    const auto isDarkBackground = Theme::isDarkColor(backgroundColor);
    _slideShowNextButton->setIcon(theme->uiThemeIcon(QStringLiteral("control-next.svg"), isDarkBackground));
    _slideShowPreviousButton->setIcon(
        theme->uiThemeIcon(QStringLiteral("control-prev.svg"), isDarkBackground));
}

} // namespace HVC
