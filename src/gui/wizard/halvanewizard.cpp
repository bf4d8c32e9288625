// The setup wizard's dialog.
#include "halvanewizard.h"

#include "abstractcredswizardpage.h"
#include "configfile.h"
#include "embeddedlogin.h"
#include "flow2authcredspage.h"
#include "flow2authwidget.h"
#include "foregroundbackground.h"
#include "halvaneadvancedsetuppage.h"
#include "halvanegui.h"
#include "halvanehttpcredspage.h"
#include "halvanesetuppage.h"
#include "termsofservicewizardpage.h"
#include "theme.h"
#include "vfs.h"
#ifdef TOLVARY_EMBEDDED_LOGIN
#include "webviewpage.h"
#endif
#include "welcomepage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace HVC {

// Runs account setup as a series of wizard pages, relaying their requests to the setup controller
// and bringing its answers back to them. The address page's determineAuthType is passed on, and
// setAuthType() answers it by choosing the login page and moving ahead. That page then emits
// connectToHVUrl, and the folders page emits createLocalAndRemoteFolders. The controller replies
// through successfulStep(), which advances or finishes the wizard, or through displayError(),
// which puts a message on the current page. _credentialsPage ties these parts together:
// setAuthType() sets it and getCredentials() reads it.
Q_DECLARE_LOGGING_CATEGORY(lcWizard)

HalvaneWizard::HalvaneWizard(QWidget *parent)
    : QWizard(parent)
    , _useFlow2(ConfigFile().forceLoginV2() || !EmbeddedLogin::isAvailable())
    , _welcomePage(new WelcomePage(this))
    , _setupPage(new HalvaneSetupPage(this))
    , _httpCredsPage(new HalvaneHttpCredsPage(this))
    , _flow2CredsPage(new Flow2AuthCredsPage(this))
    , _termsOfServicePage(new TermsOfServiceWizardPage(this))
    , _advancedSetupPage(new HalvaneAdvancedSetupPage(this))
{
#ifdef TOLVARY_EMBEDDED_LOGIN
    // With flow v2 in use the embedded page is not created and _webViewPage stays null, so each
    // later use of it is either guarded by a null check or reached only when _useFlow2 is false.
    if (!_useFlow2)
        _webViewPage = new WebViewPage(this);
#endif
    installEventFilter(new ForegroundBackground(this));
    setObjectName(QStringLiteral("halvaneWizard"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The page ids, not the order of these calls, decide the sequence: without a start id QWizard
    // begins at the lowest id, and by default a page leads to the next higher one.
    setPage(WizardCommon::Page_Welcome, _welcomePage);
    setPage(WizardCommon::Page_ServerSetup, _setupPage);
    setPage(WizardCommon::Page_HttpCreds, _httpCredsPage);
    setPage(WizardCommon::Page_Flow2AuthCreds, _flow2CredsPage);
    setPage(WizardCommon::Page_TermsOfService, _termsOfServicePage);
    setPage(WizardCommon::Page_AdvancedSetup, _advancedSetupPage);
    // QWizard rejects a null page with a warning, so the id is registered only when the page
    // exists.
    if (_webViewPage)
        setPage(WizardCommon::Page_WebView, _webViewPage);

    // Closing the dialog reports its result through this connection. successfulStep() cuts it
    // before it reports success itself.
    connect(this, &QDialog::finished, this, &HalvaneWizard::basicSetupFinished);
    connect(this, &QWizard::currentIdChanged, this, &HalvaneWizard::slotCurrentPageChanged);
    connect(_setupPage, &HalvaneSetupPage::determineAuthType, this, &HalvaneWizard::determineAuthType);
    connect(
        _httpCredsPage, &AbstractCredentialsWizardPage::connectToHVUrl, this, &HalvaneWizard::connectToHVUrl);
    connect(_flow2CredsPage, &AbstractCredentialsWizardPage::connectToHVUrl, this,
        &HalvaneWizard::connectToHVUrl);
    if (_webViewPage)
        connect(_webViewPage, &AbstractCredentialsWizardPage::connectToHVUrl, this,
            &HalvaneWizard::connectToHVUrl);
    // The page's request is only passed on from here. The wizard stays on the folders page until
    // successfulStep() or displayError() is called.
    connect(_advancedSetupPage, &HalvaneAdvancedSetupPage::createLocalAndRemoteFolders, this,
        &HalvaneWizard::createLocalAndRemoteFolders);
    connect(this, &QWizard::customButtonClicked, this, &HalvaneWizard::slotCustomButtonClicked);
    connect(this, &HalvaneWizard::styleChanged, _setupPage, &HalvaneSetupPage::slotStyleChanged);
    connect(
        this, &HalvaneWizard::styleChanged, _advancedSetupPage, &HalvaneAdvancedSetupPage::slotStyleChanged);
    connect(this, &HalvaneWizard::styleChanged, _flow2CredsPage, &Flow2AuthCredsPage::slotStyleChanged);
    connect(this, &HalvaneWizard::styleChanged, _termsOfServicePage, &TermsOfServiceWizardPage::styleChanged);
    // Lets the flow v2 page poll as soon as the wizard's window becomes active again, for example
    // when the user returns from the browser, instead of waiting for its next turn.
    connect(this, &HalvaneWizard::onActivate, _flow2CredsPage, &Flow2AuthCredsPage::slotPollNow);
    connect(this, &HalvaneWizard::migrationRequired, _setupPage, &HalvaneSetupPage::revertToLegacy);

    setWindowTitle(tr("Add %1 account").arg(Theme::instance()->appNameGUI()));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    // The built-in Cancel would close the dialog. CustomButton2 carries that label instead and
    // restarts the wizard, see slotCustomButtonClicked().
    setOption(QWizard::NoCancelButton);
    setButtonText(QWizard::CustomButton1, tr("Skip folders configuration"));
    setButtonText(QWizard::CustomButton2, tr("Cancel"));
    setButtonText(QWizard::CustomButton3, tr("Proxy Settings"));
    setButtonText(QWizard::NextButton, tr("Next"));
    setButtonText(QWizard::BackButton, tr("Back"));
    button(QWizard::CustomButton1)->setObjectName(QStringLiteral("skipFoldersButton"));
    button(QWizard::CustomButton2)->setObjectName(QStringLiteral("cancelButton"));
    button(QWizard::CustomButton3)->setObjectName(QStringLiteral("proxySettingsButton"));
    // The welcome page hides Next. Keeping its space reserved stops the button row from collapsing
    // there and the page area from jumping on the following page.
    if (auto *next = button(QWizard::NextButton)) {
        auto policy = next->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        next->setSizePolicy(policy);
    }

    // The order of the last two calls matters: centerWindow() reads the size that
    // adjustWizardSize() has just set. No page is current yet, so the size comes from the largest
    // page.
    customizeStyle();
    adjustWizardSize();
    centerWindow();
}

HalvaneWizard::~HalvaneWizard() = default;

void HalvaneWizard::setAccount(AccountPtr account)
{
    _account = std::move(account);
}

AccountPtr HalvaneWizard::account() const
{
    return _account;
}

void HalvaneWizard::setHVUrl(const QString &url)
{
    _setupPage->setServerUrl(url);
}

// Besides trimming the ends, simplified() turns inner runs of whitespace into one space. If no
// page has registered the field, QWizard returns an invalid value and the result is an empty
// string.
QString HalvaneWizard::hvUrl() const
{
    return field(QStringLiteral("HVUrl")).toString().simplified();
}

// The page is the one setAuthType() chose last. Going back or restarting does not clear that
// choice, so a non-null result does not prove that the login page is the current one.
AbstractCredentials *HalvaneWizard::getCredentials() const
{
    return _credentialsPage ? _credentialsPage->getCredentials() : nullptr;
}

QString HalvaneWizard::localFolder() const
{
    return _advancedSetupPage->localFolder();
}

QStringList HalvaneWizard::selectiveSyncBlacklist() const
{
    return _advancedSetupPage->selectiveSyncBlacklist();
}

bool HalvaneWizard::useVirtualFileSync() const
{
    return _advancedSetupPage->useVirtualFileSync();
}

bool HalvaneWizard::isConfirmBigFolderChecked() const
{
    return _advancedSetupPage->isConfirmBigFolderChecked();
}

void HalvaneWizard::setRemoteFolder(const QString &remoteFolder)
{
    _advancedSetupPage->setRemoteFolder(remoteFolder);
}

// Takes the answer to determineAuthType and leaves the address page. The credentials page must be
// chosen before next(), because code that runs during the page change, such as
// slotCurrentPageChanged(), may read it.
void HalvaneWizard::setAuthType(DetermineAuthTypeJob::AuthType type)
{
    _setupPage->setAuthType(type);
    switch (type) {
    case DetermineAuthTypeJob::WebViewFlow:
        // A server that offers the web view login is still sent to the flow v2 page when _useFlow2
        // is set, as no embedded page exists then.
        _credentialsPage =
            _useFlow2 ? static_cast<AbstractCredentialsWizardPage *>(_flow2CredsPage) : _webViewPage;
        break;
    case DetermineAuthTypeJob::LoginFlowV2:
        _credentialsPage = _flow2CredsPage;
        break;
    // Without a recognised login method the user gets the user name and password page, the same as
    // for Basic.
    case DetermineAuthTypeJob::NoAuthType:
    case DetermineAuthTypeJob::Basic:
        _credentialsPage = _httpCredsPage;
        break;
    }
    next();
}

// Sets the button row for the page that has just become current. Buttons missing from a layout are
// not shown, so each case lists what its page needs.
void HalvaneWizard::slotCurrentPageChanged(int id)
{
    qCDebug(lcWizard) << "Current Wizard page changed to " << id;
    using WizardCommon::Pages;
    QList<QWizard::WizardButton> layout;
    switch (id) {
    case WizardCommon::Page_Welcome:
        layout = {QWizard::NextButton};
        setButtonLayout(layout);
        // Next stays in the layout to hold its space and is hidden afterwards. Hiding it before
        // setButtonLayout() would not last, since that call shows the buttons it places.
        if (auto *next = button(QWizard::NextButton))
            next->setVisible(false);
        _welcomePage->setLoginButtonDefault();
        return;
    case WizardCommon::Page_ServerSetup:
        // The commit button stands in for Next while the page checks an address it cannot change.
        layout = {QWizard::BackButton, QWizard::Stretch, QWizard::CustomButton3, QWizard::NextButton,
            QWizard::CommitButton};
        setButtonLayout(layout);
        if (auto *next = qobject_cast<QPushButton *>(button(QWizard::NextButton)))
            next->setDefault(true);
        // Goes out on every arrival at this page, also by Back, so that work begun for an earlier
        // address can be dropped before a new one is entered.
        emit clearPendingRequests();
        return;
    case WizardCommon::Page_HttpCreds:
        setButtonLayout({QWizard::BackButton, QWizard::Stretch, QWizard::NextButton});
        if (auto *next = qobject_cast<QPushButton *>(button(QWizard::NextButton)))
            next->setDefault(true);
        return;
    case WizardCommon::Page_Flow2AuthCreds:
    case WizardCommon::Page_WebView:
    case WizardCommon::Page_TermsOfService:
        // There is no Next here: on the two login pages the wizard moves on when successfulStep()
        // calls next(), not by a button.
        setButtonLayout({QWizard::BackButton, QWizard::Stretch});
        return;
    case WizardCommon::Page_AdvancedSetup:
        setButtonLayout(
            {QWizard::CustomButton2, QWizard::Stretch, QWizard::CustomButton1, QWizard::FinishButton});
        if (auto *back = button(QWizard::BackButton))
            back->setEnabled(_credentialsPage != _flow2CredsPage);
        return;
    // QWizard also reports -1, for no current page, while it resets during restart(). The buttons
    // are left as they are until the start page follows.
    default:
        return;
    }
}

void HalvaneWizard::slotCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton2) {
        restart();
        // restart() resets QWizard's own state but knows nothing of this class's members, so the
        // flag from the abandoned login has to be cleared by hand.
        _needsToAcceptTermsOfService = false;
    } else if (which == QWizard::CustomButton1) {
        emit skipFolderConfiguration();
    }
}

// Called when the work requested by the current page has succeeded. The page is told first,
// because next() asks it to validate itself before the wizard can leave it.
void HalvaneWizard::successfulStep()
{
    switch (currentId()) {
    case WizardCommon::Page_ServerSetup:
        qCWarning(lcWizard) << "Should not happen at this stage.";
        break;
    case WizardCommon::Page_HttpCreds:
        _httpCredsPage->setConnected();
        break;
    case WizardCommon::Page_Flow2AuthCreds:
        _flow2CredsPage->setConnected();
        break;
    case WizardCommon::Page_WebView:
        if (_webViewPage)
            _webViewPage->setConnected();
        break;
    case WizardCommon::Page_AdvancedSetup:
        _advancedSetupPage->directoriesCreated();
        break;
    default:
        break;
    }

    // Success may arrive while another window is in front, such as the browser used for the login.
    bringToTop();
    // An id of -1 means that no page follows, so the setup as a whole is complete.
    if (nextId() != -1) {
        next();
        return;
    }
    // Without this, closing the dialog afterwards would send a second basicSetupFinished with the
    // dialog's own result, contradicting the success reported here. The connection is not made
    // again, so one wizard reports one result.
    disconnect(this, &QDialog::finished, this, &HalvaneWizard::basicSetupFinished);
    emit basicSetupFinished(QDialog::Accepted);
}

// The message goes to the page that is current when it arrives, which need not be the one that
// started the request. retryHTTPonly has a meaning only on the address page.
void HalvaneWizard::displayError(const QString &message, bool retryHTTPonly)
{
    switch (currentId()) {
    case WizardCommon::Page_ServerSetup:
        _setupPage->setErrorString(message, retryHTTPonly);
        break;
    case WizardCommon::Page_HttpCreds:
        _httpCredsPage->setErrorString(message);
        break;
    case WizardCommon::Page_Flow2AuthCreds:
        _flow2CredsPage->flow2AuthWidget()->setError(message);
        break;
    case WizardCommon::Page_AdvancedSetup:
        _advancedSetupPage->setErrorString(message);
        break;
    default:
        break;
    }
}

// Entries collect for the wizard's whole life, restarts included, and are read through
// configurationLog().
void HalvaneWizard::appendToConfigurationLog(const QString &msg)
{
    _setupLog << msg;
    qCDebug(lcWizard) << "Setup-Log: " << msg;
}

void HalvaneWizard::bringToTop()
{
    halvaneGui::raiseDialog(this);
}

QList<QSize> HalvaneWizard::calculateWizardPageSizes() const
{
    QList<QSize> sizes;
    auto ids = pageIds();
    std::sort(ids.begin(), ids.end());
    for (const auto id : std::as_const(ids)) {
        auto *wizardPage = page(id);
        // Settles the page's layout first, so that the hint read next reflects its present
        // contents.
        wizardPage->adjustSize();
        sizes.append(wizardPage->sizeHint());
    }
    return sizes;
}

// Width and height are maximised separately, so the result may match no single page: 400x300 and
// 300x500 give 400x500. An empty list gives (-1, -1), which the caller's expandedTo() replaces
// with the wizard's own hint.
QSize HalvaneWizard::calculateLargestSizeOfWizardPages(const QList<QSize> &pageSizes) const
{
    QSize largest(-1, -1);
    for (const auto &size : pageSizes) {
        largest.setWidth(qMax(largest.width(), size.width()));
        largest.setHeight(qMax(largest.height(), size.height()));
    }
    return largest;
}

// Fits the window to the current page, or to the largest page while none is current, as in the
// constructor. A page hint of 500x300 with a wizard hint of 450x380 gives 500x380.
void HalvaneWizard::adjustWizardSize()
{
    // Never below what the wizard's own frame and buttons need around the page.
    if (auto *current = currentPage()) {
        resize(current->sizeHint().expandedTo(sizeHint()));
        return;
    }
    resize(calculateLargestSizeOfWizardPages(calculateWizardPageSizes()).expandedTo(sizeHint()));
}

void HalvaneWizard::centerWindow()
{
    // The position may lie on no screen at all. The primary screen is used then, and with no
    // screen the window stays where it is.
    const auto *screen = QGuiApplication::screenAt(pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto screenGeometry = screen->geometry();
    const auto windowGeometry = geometry();
    // For a 1920x1080 screen at the origin the centre is (959, 539), so a 600x500 window moves to
    // (659, 289).
    move(screenGeometry.center().x() - windowGeometry.width() / 2,
        screenGeometry.center().y() - windowGeometry.height() / 2);
}

// Gives Base and Mid the window colour, so the page area blends with the frame. Window itself is
// left alone, so the PaletteChange that setPalette() can cause leads back here with the same
// colours and the repetition ends.
void HalvaneWizard::customizeStyle()
{
    auto wizardPalette = palette();
    const auto windowColor = wizardPalette.color(QPalette::Window);
    wizardPalette.setBrush(QPalette::Base, QBrush(windowColor));
    wizardPalette.setBrush(QPalette::Mid, QBrush(windowColor));
    setPalette(wizardPalette);
}

void HalvaneWizard::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The wizard's palette is updated before styleChanged goes out, so pages that restyle
        // themselves on the signal see the new colours.
        customizeStyle();
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QWizard::changeEvent(event);
}

void HalvaneWizard::hideEvent(QHideEvent *event)
{
    QWizard::hideEvent(event);
    emit wizardClosed();
}

// Closing a visible dialog also hides it, so hideEvent() emits wizardClosed again. Receivers must
// cope with getting it more than once.
void HalvaneWizard::closeEvent(QCloseEvent *event)
{
    emit wizardClosed();
    QWizard::closeEvent(event);
}

void HalvaneWizard::askExperimentalVirtualFilesFeature(
    QWidget *receiver, const std::function<void(bool enable)> &callback)
{
    const auto bestVfsMode = bestAvailableVfsMode();
    // This mode needs no consent, so the callback runs at once, before the function returns.
    // Callers must be ready for an immediate answer as well as a later one.
    if (bestVfsMode == Vfs::WindowsCfApi) {
        callback(true);
        return;
    }
    if (bestVfsMode != Vfs::WithSuffix) {
        // No prompt is defined for the other modes; the caller still gets its answer.
        qCInfo(lcWizard) << "No experimental virtual files mode to enable:" << bestVfsMode;
        callback(false);
        return;
    }
    auto *msgBox = new QMessageBox(QMessageBox::Warning, tr("Enable experimental feature?"),
        tr("When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny \"%1\" "
           "file will be created for each file that exists on the server. The contents can be downloaded by running "
           "these files or by using their context menu.\n\n"
           "The virtual files mode is mutually exclusive with selective sync. Currently unselected folders will be "
           "translated to online-only folders and your selective sync settings will be reset.\n\n"
           "Switching to this mode will abort any currently running synchronization.\n\n"
           "This is a new, experimental mode. If you decide to use it, please report any issues that come up.")
            .arg(QStringLiteral(".tolvf")),
        QMessageBox::NoButton, receiver);
    auto *acceptButton =
        msgBox->addButton(tr("Enable experimental placeholder mode"), QMessageBox::AcceptRole);
    msgBox->addButton(tr("Stay safe"), QMessageBox::RejectRole);
    // A refusal is an answer too: callers such as the add-folder wizard wait for one.
    QObject *context = receiver ? static_cast<QObject *>(receiver) : msgBox;
    // The callback is captured by copy because the box outlives this call. With a receiver as
    // context, the connection ends when the receiver is destroyed, so no answer reaches a dead
    // object. Any way of closing the box other than the accept button counts as a refusal.
    connect(msgBox, &QMessageBox::finished, context, [msgBox, acceptButton, callback] {
        callback(msgBox->clickedButton() == acceptButton);
        msgBox->deleteLater();
    });
    // open() shows the box without blocking, so the answer comes later through finished.
    msgBox->open();
}

} // namespace HVC
