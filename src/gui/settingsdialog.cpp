// The preferences window: its widget tree, navigation, account entries and restyling.
#include "settingsdialog.h"

#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "brand.h"
#include "configfile.h"
#include "generalsettings.h"
#include "halvanegui.h"
#include "literaltext.h"
#include "networkjobs.h"
#include "systray.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "userinfo.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

// Sizes itself by the shown page, so the scroll area scrolls for that page and not the largest.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    // The scroll area around the stack reads these hints; with no page yet, the base class answers
    // instead.
    QSize sizeHint() const override
    {
        if (auto *page = currentWidget())
            return page->sizeHint();
        return QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        if (auto *page = currentWidget())
            return page->minimumSizeHint();
        return QStackedWidget::minimumSizeHint();
    }
    bool hasHeightForWidth() const override
    {
        if (auto *page = currentWidget())
            return page->hasHeightForWidth();
        return QStackedWidget::hasHeightForWidth();
    }
    // A page without height-for-width would answer -1 from QWidget's default, so its hinted height
    // stands in for it.
    int heightForWidth(int width) const override
    {
        if (auto *page = currentWidget())
            return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
        return QStackedWidget::heightForWidth(width);
    }
};

// These paths also travel on the actions as the "iconPath" property, from which customizeStyle()
// redraws the icons in new palette colours.
const auto generalIconPath = QStringLiteral(":/client/theme/settings.svg");
const auto accountIconPath = QStringLiteral(":/client/theme/account.svg");

constexpr float goldenRatio = 1.618F;

} // namespace

namespace HVC {

// An invisible strip across the top: dragging it moves the window through the window system.
class WindowDragHandle : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The native window handle is null until the platform window exists. Such a press, like one of
    // another button, goes on to QWidget, which ignores it and so lets it reach the parent.
    void mousePressEvent(QMouseEvent *event) override
    {
        auto *handle = window()->windowHandle();
        if (event->button() == Qt::LeftButton && handle) {
            // From here the window system tracks the pointer, so there is no move handler.
            // Accepting the press keeps it from travelling on to the dialog.
            handle->startSystemMove();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
};

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

// Qt calls this when the action is placed in a container. Null tells it that there is no custom
// widget for that kind of parent.
QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolbar = qobject_cast<QToolBar *>(parent);
    if (!toolbar)
        return nullptr;
    auto *button = new QToolButton(toolbar);
    // The name takes the text of this moment; a later setText() on the action does not rename the
    // button.
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    // The default action feeds the button its icon, tool tip, checked state and icon text, and a
    // click triggers it. Because the button shows the icon text, an account entry can carry a
    // two-line label while text() stays the plain display name.
    button->setDefaultAction(this);
    // The toolbar passes its own button style to the buttons it makes itself, not to custom
    // widgets, so it is set here again.
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

// The order matters: setupUi() makes the toolbar and stack that the entries go into, the action
// group must exist before accountAdded() runs, and styling and sizing come once the General page
// and the account entries are there.
SettingsDialog::SettingsDialog(halvaneGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    setupUi();

    auto *closeWindowAction = new QAction(this);
    closeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W"), QKeySequence::NativeText));
    // Closing a visible QDialog runs reject(), so this shortcut saves the geometry too.
    connect(closeWindowAction, &QAction::triggered, this, &SettingsDialog::close);
    addAction(closeWindowAction);

    // The "#Settings" rule in customizeStyle() matches this name, so it is set before the style
    // sheet is applied.
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    // This serves accounts added from now on; those already present are passed to the same slot by
    // the loop below.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(
        AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _actionGroup = new QActionGroup(this);
    // Exclusive means that checking one entry unchecks the previous one, which keeps a single
    // entry highlighted for the page on show.
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    auto *generalAction = createColorAwareAction(generalIconPath, tr("General"));
    _actionGroup->addAction(generalAction);
    // General has to be the toolbar's first action, since showFirstPage() triggers whichever
    // action comes first.
    _toolBar->addAction(generalAction);
    // The spacer and the separator become toolbar actions as well, but they stay out of the action
    // group and so cannot select a page.
    auto *spacer = new QWidget;
    spacer->setFixedHeight(16);
    _toolBar->addWidget(spacer);
    _toolBar->addSeparator();

    _generalSettings = new GeneralSettings;
    // The stack becomes the page's parent here and deletes it with itself.
    _stack->addWidget(_generalSettings);
    _stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));
    connect(this, &SettingsDialog::styleChanged, _generalSettings, &GeneralSettings::slotStyleChanged);
    for (auto signal : {&AccountManager::accountAdded, &AccountManager::accountRemoved}) {
        connect(
            AccountManager::instance(), signal, _generalSettings, &GeneralSettings::loadUpdateChannelsList);
    }
    connect(AccountManager::instance(), &AccountManager::capabilitiesChanged, _generalSettings,
        &GeneralSettings::loadUpdateChannelsList);
    // slotSwitchPage() finds the page through this map, so the pair must be in it before the
    // action is first triggered.
    _actionGroupWidgets.insert(generalAction, _generalSettings);

    const auto accounts = AccountManager::instance()->accounts();
    // accountAdded() triggers the entry it makes, so after the loop the last account's page is
    // current until showFirstPage() chooses.
    for (const auto &state : accounts)
        accountAdded(state.data());

    updateBannerVisibility();
    // The delay lets the constructor return to the event loop first, which gives the caller time
    // for setInitialAccount(). With this object as context, the call is dropped if the dialog is
    // gone by then.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(QStringLiteral("F12"), QKeySequence::NativeText));
    auto *showLogWindow2 = new QAction(this);
    showLogWindow2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    // Both shortcuts toggle the log browser. Without a gui they are still registered on the window
    // but have nothing to call.
    for (auto *action : {showLogWindow, showLogWindow2}) {
        if (_gui)
            connect(action, &QAction::triggered, _gui, &halvaneGui::slotToggleLogBrowser);
        addAction(action);
    }
    if (_gui)
        connect(this, &SettingsDialog::onActivate, _gui, &halvaneGui::slotSettingsDialogActivated);

    customizeStyle();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The fitted height is only a starting value: geometry restored on the next line comes later
    // and so has the last word.
    fitFirstPage();
    ConfigFile().restoreGeometry(this);
}

void SettingsDialog::fitFirstPage()
{
    // The General page, shown first, is taller than the minimum height: the window opens as
    // tall as it needs, so that its last row is seen without scrolling, where the screen allows.
    const auto margins = layout()->contentsMargins();
    // With a page hint of 620 and margins of 12 above and below, 644 is needed. On a screen with
    // 1040 available, a window 500 high grows to 644; with 600 available it stops at 600.
    int needed = _generalSettings->sizeHint().height() + margins.top() + margins.bottom();
    if (const auto *shownOn = screen())
        needed = qMin(needed, shownOn->availableGeometry().height());
    // The height is only ever raised here, and the width is left as it is.
    if (needed > height())
        resize(width(), needed);
}

SettingsDialog::~SettingsDialog() = default;

// Builds the widgets without entries or pages; the constructor adds those. The outer column holds
// the banner above a row with the navigation and the page area, while the drag handle lies over
// both, outside the layout.
void SettingsDialog::setupUi()
{
    setWindowTitle(QStringLiteral("Settings"));
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(12);

    _migrationBanner = new QFrame(this);
    _migrationBanner->setObjectName(QStringLiteral("migrationBanner"));
    // The selector names the object because QLabel derives from QFrame: a bare "QFrame" rule would
    // paint the labels inside the banner as well.
    _migrationBanner->setStyleSheet(
        QStringLiteral("QFrame#migrationBanner { background-color: #96F099; "
                       "border-bottom: 1px solid #D7D7DB; border-radius: 8px; }"));
    auto *bannerLayout = new QHBoxLayout(_migrationBanner);
    bannerLayout->setContentsMargins(12, 12, 12, 12);
    bannerLayout->setSpacing(12);
    auto *warningIcon = new QLabel(_migrationBanner);
    warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
    warningIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bannerLayout->addWidget(warningIcon);
    auto *bannerText =
        new QLabel(tr("<b>Notice</b><br>To improve the quality of the service, you need to migrate "
                      "your account to the new platform"),
            _migrationBanner);
    bannerText->setTextFormat(Qt::RichText);
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    auto *transferButton = new QPushButton(tr("Transfer Account"), _migrationBanner);
    transferButton->setObjectName(QStringLiteral("migrationButton"));
    transferButton->setCursor(Qt::PointingHandCursor);
    connect(transferButton, &QPushButton::clicked, this,
        [] { QDesktopServices::openUrl(QUrl(QStringLiteral(TOLVARY_BRAND_MIGRATION_URL))); });
    bannerLayout->addWidget(transferButton);
    // It stays hidden until updateBannerVisibility() finds an account that calls for it.
    _migrationBanner->hide();
    outer->addWidget(_migrationBanner);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    outer->addLayout(body);

    auto *navigation = new QWidget;
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    // Makes this plain container draw the background that the style sheet gives it by object name.
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);

    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    navigationLayout->addWidget(_toolBar);
    // The stretch takes the spare height, so the entries stay together at the top.
    navigationLayout->addStretch(1);

    _stack = new CurrentPageSizeStackedWidget;
    _stack->setObjectName(QStringLiteral("settings_content"));

    // Wraps a column so that it scrolls vertically. The area takes ownership of the content, and
    // the name given here is what the style sheet rules for backgrounds and scroll bars select on.
    const auto makeScrollArea = [this](QWidget *content, const QString &name) {
        auto *area = new QScrollArea(this);
        area->setObjectName(name);
        area->setWidget(content);
        // The content is stretched to the viewport and starts to scroll once its minimum height
        // exceeds it. With the horizontal bar off, content that is too wide would be cut off, not
        // scrolled.
        area->setWidgetResizable(true);
        area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // An unfilled viewport lets the rounded background of the scroll area show through.
        area->viewport()->setAutoFillBackground(false);
        return area;
    };
    // Stretch 0 against 1 gives extra window width to the page area, not to the navigation.
    body->addWidget(makeScrollArea(navigation, QStringLiteral("settings_navigation_scroll")), 0);
    body->addWidget(makeScrollArea(_stack, QStringLiteral("settings_content_scroll")), 1);

    // No layout manages the handle: resizeEvent() keeps it as wide as the window. It is raised
    // because it overlaps the laid-out widgets: it is 28 high and the top margin is 12, so it
    // reaches 16 pixels into them.
    _dragHandle = new WindowDragHandle(this);
    _dragHandle->setObjectName(QStringLiteral("settings_window_drag_handle"));
    _dragHandle->setFixedHeight(28);
    _dragHandle->setGeometry(0, 0, width(), 28);
    _dragHandle->raise();
}

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

// The icon is drawn for the palette of this moment. Passing the path along lets customizeStyle()
// draw it again after a change.
QWidgetAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    return createActionWithIcon(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

QWidgetAction *SettingsDialog::createActionWithIcon(
    const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    // The property marks the icon as one that can be redrawn; customizeStyle() skips actions
    // without it.
    if (!iconPath.isEmpty())
        action->setProperty("iconPath", iconPath);
    return action;
}

// Runs shortly after construction and again when the page on show belongs to a removed account.
void SettingsDialog::showFirstPage()
{
    if (_initialAccount) {
        // The wish is cleared as it is read, so it counts once and later calls fall back to
        // General. The pointer is a QPointer, so an account state destroyed in the meantime reads
        // as null and also leads to General.
        showAccount(std::exchange(_initialAccount, nullptr));
        return;
    }
    const auto actions = _toolBar->actions();
    if (!actions.isEmpty())
        actions.first()->trigger();
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account || !account->account())
        return;
    // Triggering the action, not setting the page directly, keeps the highlighted entry and the
    // shown page in step through slotSwitchPage(). An account without an entry leaves the page as
    // it is.
    if (auto *action = _actionForAccount.value(account->account().data()))
        action->activate(QAction::Trigger);
}

// Only stores the wish; it takes effect at the next showFirstPage(), so it has to be set before
// that runs.
void SettingsDialog::setInitialAccount(AccountState *account)
{
    _initialAccount = account;
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    auto *users = UserModel::instance();
    // The user is switched before the tray window is shown, so the window opens on the account
    // whose issues were asked for.
    users->setCurrentUserId(users->findUserIdForAccount(account));
    if (auto *tray = Systray::instance())
        tray->showWindow();
}

QString SettingsDialog::accountButtonText(const Account *account, int width)
{
    QString user = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    // QUrl gives -1 when the address names no port, which the first test excludes. Port 8443 is
    // appended as ":8443", while 80 and 443 are left out whatever the scheme.
    if (const int port = url.port(); port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    if (width > 0) {
        // The application's default font is measured, as a static method has no widget to ask.
        const QFontMetrics metrics{QFont()};
        // The host loses its middle, so its start and a port at its end stay readable; the user
        // name keeps its start.
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        user = metrics.elidedText(user, Qt::ElideRight, width);
    }
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside a user name
    // is not mistaken for the host's place.
    return QStringLiteral("%1\n%2").arg(user, host);
}

int SettingsDialog::accountButtonWidth() const
{
    // A toolbar hint of 300 gives 300 × 1.618 = 485.4, cut to 485. The hint grows with the
    // entries, so the result depends on when it is asked for.
    return static_cast<int>(static_cast<float>(_toolBar->sizeHint().height()) * goldenRatio);
}

// Makes the entry, its page and the links between them, then selects it. It serves both the
// accounts found at start and those added while the window is open.
void SettingsDialog::accountAdded(AccountState *state)
{
    if (!state || !state->account())
        return;
    const Account *account = state->account().data();
    const int width = accountButtonWidth();
    const bool multiAccount = Theme::instance()->multiAccount();
    const QString text = multiAccount ? account->displayName() : tr("Account");

    auto *action = createColorAwareAction(accountIconPath, text);
    if (multiAccount) {
        // The tool tip holds a name that may contain markup, so it goes through literalText().
        action->setToolTip(literalText(account->displayName()));
        // The button shows this icon text, not text(), so the label can have two lines and be
        // elided.
        action->setIconText(accountButtonText(account, width));
    }
    // Placing the action makes its button, which updateAccountAvatar() below looks up to set the
    // icon.
    _toolBar->addAction(action);

    auto *page = new AccountSettings(state, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // The position in the stack has no bearing on navigation, which goes through the map.
    // Inserting in front of the current page does not change which page is shown.
    _stack->insertWidget(0, page);
    _actionGroup->addAction(action);
    // Both maps must be filled before the next two calls: the avatar update finds the action by
    // account, and the trigger finds the page by action.
    _actionGroupWidgets.insert(action, page);
    _actionForAccount.insert(state->account().data(), action);
    updateAccountAvatar(account);
    action->trigger();

    if (_gui) {
        connect(page, &AccountSettings::folderChanged, _gui, &halvaneGui::slotComputeOverallSyncStatus);
        connect(page, &AccountSettings::openFolderAlias, _gui, &halvaneGui::slotFolderOpenAction);
    }
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    // The two slots connected here take no account argument and identify it by sender(), so they
    // depend on being called directly by the signal.
    connect(account, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(
        account, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // Fetched once for the avatar, which reaches the entry through accountChangedAvatar.
    auto *userInfo = new UserInfo(state, false, true, this);
    // The fetcher deletes itself after its result; if none arrives, it goes with the dialog, its
    // parent. The connection is made before the fetch starts, so the signal cannot be missed.
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();
}

void SettingsDialog::accountRemoved(AccountState *state)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        // The General page is in this map too; the cast gives null for it, so it is passed over.
        auto *page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountState() != state)
            continue;
        QAction *action = it.key();
        _toolBar->removeAction(action);
        // The stack moves to another page before this one is hidden and deleted.
        if (_stack->currentWidget() == page)
            showFirstPage();
        // The account goes before the page does: the page must not act on it in between.
        page->hide();
        page->setEnabled(false);
        // Deletion waits for the event loop, since a signal of the action or page may still be on
        // the call stack.
        action->deleteLater();
        page->deleteLater();
        // Erasing invalidates the iterator, so the loop must end here; an account has one page, so
        // there is nothing more to find.
        _actionGroupWidgets.erase(it);
        break;
    }
    if (state && state->account())
        _actionForAccount.remove(state->account().data());

    if (AccountManager::instance()->accounts().isEmpty())
        hide();
    // The removed account may have been the last one on a former host, in which case the banner
    // goes.
    updateBannerVisibility();
}

void SettingsDialog::updateAccountAvatar(const Account *account)
{
    if (!account)
        return;
    // The map is keyed by non-const pointers; the cast serves the lookup and nothing is changed
    // through it.
    auto *action = _actionForAccount.value(const_cast<Account *>(account));
    if (!action)
        return;
    const QImage avatar = account->avatar();
    // Without a picture the entry keeps the icon it has.
    if (avatar.isNull())
        return;
    // A small picture would show as a dot: it fills the entry's icon size.
    QImage circle = AvatarJob::makeCircularAvatar(avatar);
    // With an icon size of 32, a circle 24 wide is enlarged to 32, while one of 64 keeps its
    // pixels and is scaled down when drawn.
    if (circle.width() < _toolBar->iconSize().width())
        circle = circle.scaled(_toolBar->iconSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QPixmap pixmap = QPixmap::fromImage(circle);
    action->setIcon(QIcon(pixmap));
    if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
        button->setIcon(action->icon());
}

void SettingsDialog::slotAccountAvatarChanged()
{
    // A sender that is not an account casts to null, which updateAccountAvatar() ignores.
    updateAccountAvatar(qobject_cast<Account *>(sender()));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto *account = qobject_cast<Account *>(sender());
    if (!account)
        return;
    auto *action = _actionForAccount.value(account);
    if (!action)
        return;
    action->setText(account->displayName());
    // Without its own tool tip the action shows its text as one, where markup would draw.
    action->setToolTip(literalText(account->displayName()));
    // The width is worked out again because the toolbar's height may have changed since the entry
    // was made.
    action->setIconText(accountButtonText(account, accountButtonWidth()));
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    _stack->setCurrentWidget(_actionGroupWidgets.value(action));
    // The stack's hints follow the current page, so the layouts must be told to ask again. The
    // parent is the scroll area's viewport; without this the scroll range could stay that of the
    // previous page.
    _stack->updateGeometry();
    if (auto *parent = _stack->parentWidget())
        parent->updateGeometry();
}

void SettingsDialog::updateBannerVisibility()
{
    if (!_migrationBanner)
        return;
    // The host must equal one of these two in full, so a subdomain of either does not count.
    const QStringList formerHosts{
        QStringLiteral(TOLVARY_BRAND_FORMER_HOST), QStringLiteral(TOLVARY_BRAND_FORMER_WEB_HOST)};
    bool onFormerPlatform = false;
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &state : accounts) {
        if (state && state->account()
            && formerHosts.contains(state->account()->url().host(QUrl::FullyDecoded), Qt::CaseSensitive)) {
            onFormerPlatform = true;
            // One such account is enough to show the banner.
            break;
        }
    }
    _migrationBanner->setVisible(onFormerPlatform);
}

void SettingsDialog::customizeStyle()
{
    // Setting a style sheet sends a style change event, which changeEvent() answers by calling
    // this method again. The flag ends that inner call at once; without it the two would recurse.
    if (_updatingStyle)
        return;
    _updatingStyle = true;

    _toolBar->setStyleSheet(QStringLiteral(
        "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
        "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; "
        "font-size: 14px; border-radius: 8px; } QToolBar QToolBarExtension { padding: 0; } "
        "QToolBar QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }"));
    // The rules select by object name, so renaming a widget here or on a page drops its styling
    // without an error. The scroll bar rules contain a fixed colour, which is why the sheet is
    // rebuilt after a palette change.
    setStyleSheet(
        QStringLiteral(
            "#Settings { background: palette(window); border-radius: 0; }"
            "#settings_navigation_scroll { background: palette(light); border-radius: 12px; padding: 4px; }"
            "#settings_navigation { background: transparent; border: none; padding: 0px; }"
            "#settings_content, #settings_content_scroll { background: palette(window); border-radius: 12px; }"
            "#generalGroupBox, #advancedGroupBox, #aboutAndUpdatesGroupBox,"
            "#accountStatusPanel, #connectionSettingsPanel, #fileProviderPanel, #syncFoldersPanel "
            "{ background: palette(light); border-radius: 10px; margin: 0px; padding: 6px; }"
            "#generalGroupBoxTitle, #advancedGroupBoxTitle, #aboutAndUpdatesGroupBoxTitle { margin-bottom: 6px; }")
        + scrollBarStyleSheet());

    // The group is null until the constructor makes it, so a style change arriving earlier finds
    // no entries to redraw.
    const auto actions = _actionGroup ? _actionGroup->actions() : QList<QAction *>();
    for (auto *action : actions) {
        const auto iconPath = action->property("iconPath").toString();
        if (iconPath.isEmpty())
            continue;
        const auto icon = Theme::createColorAwareIcon(iconPath, palette());
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
            button->setIcon(icon);
    }

    _updatingStyle = false;
}

QString SettingsDialog::scrollBarStyleSheet() const
{
    // The style's own bar draws a handle as light as the page beside a darker groove, which reads
    // as a handle at the far end: here the handle alone is drawn, halfway between ground and text.
    const QColor ground = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    // A white ground (1.0) and black text (0.0) give 0.5 per channel, a middle grey of about
    // #808080. Being an average, it stands out from the ground in light and dark palettes alike.
    const QColor handle = QColor::fromRgbF((ground.redF() + text.redF()) / 2,
        (ground.greenF() + text.greenF()) / 2, (ground.blueF() + text.blueF()) / 2);
    return QStringLiteral(
        "#settings_navigation_scroll QScrollBar:vertical, #settings_content_scroll QScrollBar:vertical "
        "{ background: transparent; width: 10px; margin: 2px; }"
        "#settings_navigation_scroll QScrollBar::handle:vertical, #settings_content_scroll "
        "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
        "#settings_navigation_scroll QScrollBar::add-line:vertical, #settings_navigation_scroll "
        "QScrollBar::sub-line:vertical, #settings_content_scroll QScrollBar::add-line:vertical, "
        "#settings_content_scroll QScrollBar::sub-line:vertical { height: 0px; }"
        "#settings_navigation_scroll QScrollBar::add-page:vertical, #settings_navigation_scroll "
        "QScrollBar::sub-page:vertical, #settings_content_scroll QScrollBar::add-page:vertical, "
        "#settings_content_scroll QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(handle.name());
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // The window restyles itself first, then styleChanged passes the news to the General and
        // account pages.
        customizeStyle();
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // This event comes both when the window gains and when it loses activation; only the gain
        // is reported.
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The pointer is null until the end of setupUi(), and a resize may come before that.
    if (_dragHandle) {
        _dragHandle->setGeometry(0, 0, width(), _dragHandle->height());
        _dragHandle->raise();
    }
}

void SettingsDialog::accept()
{
    // The geometry is saved while the window is still open, before the base class hides it.
    // reject() does the same for Escape and for closing the window.
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace HVC
