// The browser-login widget.
#include "flow2authwidget.h"

#include "qprogressindicator.h"
#include "theme.h"
#include "wizardcommon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The wizard's pictures live in the program's static library: registered on first use.
static void initWizardResources()
{
    // Has to be expanded in a function outside any namespace, because the macro declares an
    // external symbol; hence the place of this helper above the namespace.
    Q_INIT_RESOURCE(wizard);
}

namespace HVC {

namespace {
    // Countdown updates that are swallowed after a link was copied.
    constexpr int linkCopiedTicks = 3;
}

// Registers the pictures, builds the widgets, and only then wires and styles them: the later steps
// dereference pointers that setupUi() fills, and the logo comes from the registered resources.
Flow2AuthWidget::Flow2AuthWidget(QWidget *parent)
    : QWidget(parent)
    , _progressIndi(new QProgressIndicator(this))
{
    initWizardResources();
    setupUi();

    WizardCommon::initErrorLabel(_errorLabel);
    _errorLabel->setTextFormat(Qt::RichText);

    connect(_openLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotOpenBrowser);
    connect(_copyLinkButton, &QPushButton::clicked, this, &Flow2AuthWidget::slotCopyLinkToClipboard);

    // The indicator keeps its place in the layout while hidden, so the lines below don't jump each
    // time polling starts or stops.
    auto policy = _progressIndi->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    _progressIndi->setSizePolicy(policy);
    _progressLayout->addWidget(_progressIndi);
    stopSpinner(false);

    customizeStyle();
}

Flow2AuthWidget::~Flow2AuthWidget()
{
    // Before the children go: the flow's pending answers must not reach a half-destroyed widget.
    delete _asyncAuth;
    _asyncAuth = nullptr;
}

// Builds the form in code: one column held in the vertical centre by a stretch above and one
// below. The logo and status texts set here are placeholders that setLogo() and
// slotStatusChanged() replace.
void Flow2AuthWidget::setupUi()
{
    setObjectName(QStringLiteral("Flow2AuthWidget"));
    setWindowTitle(tr("Browser Authentication"));
    resize(597, 387);
    setMinimumSize(500, 280);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);

    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->addStretch(1);
    auto *inner = new QVBoxLayout;
    inner->setObjectName(QStringLiteral("verticalLayout"));
    outer->addLayout(inner);
    outer->addStretch(1);

    _logoLabel = new QLabel(QStringLiteral("Logo"), this);
    _logoLabel->setObjectName(QStringLiteral("logoLabel"));
    _logoLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(_logoLabel);
    inner->addSpacing(12);

    _label = new QLabel(tr("Switch to your browser to connect your account"), this);
    _label->setObjectName(QStringLiteral("label"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    auto labelFont = _label->font();
    labelFont.setPointSize(12);
    labelFont.setBold(true);
    _label->setFont(labelFont);
    inner->addWidget(_label);
    inner->addSpacing(12);

    _statusLabel = new QLabel(QStringLiteral("Status"), this);
    _statusLabel->setObjectName(QStringLiteral("statusLabel"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setMargin(0);
    inner->addWidget(_statusLabel);

    _progressLayout = new QHBoxLayout;
    _progressLayout->setObjectName(QStringLiteral("progressLayout"));
    inner->addLayout(_progressLayout);
    inner->addSpacing(12);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonRow->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    // Loops over the addresses of the two members, so both buttons are created and set up alike.
    // The order of the list is the order on screen, Copy Link to the left; customizeStyle() gives
    // them their captions.
    for (auto **button : {&_copyLinkButton, &_openLinkButton}) {
        *button = new QPushButton(this);
        auto font = (*button)->font();
        font.setPointSize(9);
        (*button)->setFont(font);
        (*button)->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        (*button)->setAutoDefault(true);
        (*button)->setDefault(false);
        buttons->addWidget(*button);
    }
    _copyLinkButton->setObjectName(QStringLiteral("copyLinkButton"));
    _openLinkButton->setObjectName(QStringLiteral("openLinkButton"));
    buttonRow->addLayout(buttons);
    buttonRow->addStretch(1);
    inner->addLayout(buttonRow);
    inner->addSpacing(12);

    _errorLabel = new QLabel(tr("An error occurred while connecting. Please try again."), this);
    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(_errorLabel);
}

// Replaces the running flow, if there is one, with a new one. The old flow is detached and stopped
// before anything else, so it can't report into the state of its successor.
void Flow2AuthWidget::startAuth(Account *account)
{
    // The member is null from here on, so with a null account the button slots find no flow and do
    // nothing.
    if (auto *oldAuth = std::exchange(_asyncAuth, nullptr)) {
        // Cuts both directions: this line the flow's signals to the widget, the next one the
        // widget's pollNow to the old flow.
        oldAuth->disconnect(this);
        disconnect(oldAuth);
        // It goes later, but stops now: until then its timer would poll on.
        oldAuth->stop();
        oldAuth->deleteLater();
    }

    // A leftover count from a copied link would hold back the new flow's first countdown lines.
    _statusUpdateSkipCount = 0;
    setError(QString());
    if (!account)
        return;

    _account = account;
    _asyncAuth = new Flow2Auth(_account, this);
    // Zero, the initial value, leaves the flow's own interval alone. It has to be set before
    // start().
    if (_tickIntervalMs > 0)
        _asyncAuth->setTickInterval(_tickIntervalMs);
    // Queued, so the result is handled from the event loop after the flow's emitting code has
    // returned; a receiver may then replace the flow in response.
    connect(_asyncAuth, &Flow2Auth::result, this, &Flow2AuthWidget::slotAuthResult, Qt::QueuedConnection);
    connect(_asyncAuth, &Flow2Auth::statusChanged, this, &Flow2AuthWidget::slotStatusChanged);
    connect(this, &Flow2AuthWidget::pollNow, _asyncAuth, &Flow2Auth::slotPollNow);
    // Last, so that a status emitted during start() already finds its slot connected.
    _asyncAuth->start();
}

void Flow2AuthWidget::resetAuth(Account *account)
{
    startAuth(account);
}

// Brings the widget's own display up to date first, then passes the result on unchanged. For
// NotSupported the error line shows a fixed hint to copy the link, while receivers still get the
// flow's errorString.
void Flow2AuthWidget::slotAuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    stopSpinner(false);
    switch (result) {
    case Flow2Auth::NotSupported:
        setError(tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::Error:
        setError(errorString);
        break;
    case Flow2Auth::LoggedIn:
    case Flow2Auth::MigrationRequired:
        setError(QString());
        break;
    }
    emit authResult(result, errorString, user, appPassword);
}

void Flow2AuthWidget::setError(const QString &error)
{
    if (error.isEmpty()) {
        _errorLabel->hide();
        _errorLabel->clear();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

void Flow2AuthWidget::slotOpenBrowser()
{
    // An old message goes away with the new attempt, even when there is no flow to open.
    _errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->openBrowser();
}

void Flow2AuthWidget::slotCopyLinkToClipboard()
{
    _errorLabel->hide();
    if (_asyncAuth)
        _asyncAuth->copyLinkToClipboard();
}

void Flow2AuthWidget::slotPollNow()
{
    emit pollNow();
}

// Turns the flow's status into the status line, the busy indicator and the state of the buttons.
// Polling and token fetching show the indicator and lock the buttons; the countdown and the
// copied-link notice hide it.
void Flow2AuthWidget::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::CountdownRunning:
        // After a copy the count is 3: three countdown updates only lower it, to 2, 1 and 0, and
        // the notice stays. The fourth shows the countdown again and, through stopSpinner(),
        // unlocks the buttons.
        if (_statusUpdateSkipCount > 0) {
            --_statusUpdateSkipCount;
            break;
        }
        _statusLabel->setText(
            tr("Waiting for authorization") + QStringLiteral("\u2026 (%1)").arg(secondsLeft));
        stopSpinner(true);
        break;
    case Flow2Auth::PollingNow:
        // A poll overrides the copied-link notice, so the remaining ticks are dropped.
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Polling for authorization") + QStringLiteral("\u2026"));
        startSpinner();
        break;
    case Flow2Auth::FetchingToken:
        _statusUpdateSkipCount = 0;
        _statusLabel->setText(tr("Starting authorization") + QStringLiteral("\u2026"));
        startSpinner();
        break;
    case Flow2Auth::LinkCopied:
        // Set before stopSpinner(), which reads the count to decide whether the buttons are
        // enabled.
        _statusUpdateSkipCount = linkCopiedTicks;
        _statusLabel->setText(tr("Link copied to clipboard."));
        stopSpinner(true);
        break;
    }
}

void Flow2AuthWidget::startSpinner()
{
    _progressLayout->setEnabled(true);
    _statusLabel->setVisible(true);
    _progressIndi->setVisible(true);
    _progressIndi->startAnimation();
    _openLinkButton->setEnabled(false);
    _copyLinkButton->setEnabled(false);
}

// Also used to set the initial state. The caller chooses whether the status line stays: true
// between polls, false at the start and after a result.
void Flow2AuthWidget::stopSpinner(bool showStatusLabel)
{
    _progressLayout->setEnabled(false);
    _statusLabel->setVisible(showStatusLabel);
    _progressIndi->setVisible(false);
    _progressIndi->stopAnimation();
    // Buttons come back only when no copied-link ticks are left: with a count of 3 they stay
    // disabled, with 0 they are enabled.
    _openLinkButton->setEnabled(_statusUpdateSkipCount == 0);
    _copyLinkButton->setEnabled(_statusUpdateSkipCount == 0);
}

void Flow2AuthWidget::slotStyleChanged()
{
    customizeStyle();
}

// Sets everything that depends on the palette, and the button captions. It can run any number of
// times, as each call overwrites the last.
void Flow2AuthWidget::customizeStyle()
{
    setLogo();
    // The indicator is painted in one colour, so it has to contrast with the current window
    // background.
    _progressIndi->setColor(
        Theme::isDarkColor(palette().color(QPalette::Current, QPalette::Window)) ? Qt::white : Qt::black);
    _openLinkButton->setText(tr("Open Browser"));
    _copyLinkButton->setText(tr("Copy Link"));
    WizardCommon::customizeHintLabel(_statusLabel);
}

void Flow2AuthWidget::setLogo()
{
    // A branded build picks its logo variant by the background colour; otherwise the coloured
    // picture from the resources is used on any background.
    const auto backgroundColor = palette().color(QPalette::Current, QPalette::Window);
    const auto logoIconFileName = Theme::instance()->isBranded()
        ? Theme::hidpiFileName(QStringLiteral("external.png"), backgroundColor, this)
        : Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/external.png"), this);
    _logoLabel->setPixmap(QPixmap(logoIconFileName));
}

} // namespace HVC
