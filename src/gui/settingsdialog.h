// The preferences window: a navigation column with "General" and one entry per account, the
// chosen page beside it, and the banner for accounts still on the brand's former platform.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidgetAction>

class QAction;
class QActionGroup;
class QFrame;
class QStackedWidget;
class QToolBar;

namespace HVC {

class Account;
class AccountState;
class GeneralSettings;
class halvaneGui;
class WindowDragHandle;

// A navigation entry: makes its own tool button when a toolbar places it.
class ToolButtonAction : public QWidgetAction
{
    Q_OBJECT
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent);

protected:
    QWidget *createWidget(QWidget *parent) override;
};

// Made by the tray controller on demand, deleted when closed. Owns its pages; the maps point at
// children and at accounts it does not own. Main thread only.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)

public:
    SettingsDialog(halvaneGui *gui, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    [[nodiscard]] QWidget *currentPage() const;
    [[nodiscard]] GeneralSettings *generalSettings() const { return _generalSettings; }

    // The two-line label of an account's entry: the user, then the host with a port other than
    // 80 and 443, each elided to width pixels when width is positive.
    [[nodiscard]] static QString accountButtonText(const Account *account, int width);

signals:
    void styleChanged();
    void onActivate();
    void currentPageChanged();

public slots:
    void showFirstPage();
    void showAccount(HVC::AccountState *account);
    void setInitialAccount(HVC::AccountState *account);
    void showIssuesList(HVC::AccountState *account);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

public slots:
    void accept() override;
    void reject() override;

private slots:
    void accountAdded(HVC::AccountState *state);
    void accountRemoved(HVC::AccountState *state);
    void updateBannerVisibility();

private:
    void setupUi();
    QWidgetAction *createColorAwareAction(const QString &iconPath, const QString &text);
    QWidgetAction *createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath = {});
    void customizeStyle();
    // The rules of the window's own scroll bars, in the colours of its palette now.
    [[nodiscard]] QString scrollBarStyleSheet() const;
    // Grows the initial height to what the General page needs (the screen permitting).
    void fitFirstPage();
    void updateAccountAvatar(const Account *account);
    // The label width for an entry: the golden ratio of the toolbar's height now.
    [[nodiscard]] int accountButtonWidth() const;

    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar = nullptr;
    QStackedWidget *_stack = nullptr;
    WindowDragHandle *_dragHandle = nullptr;
    halvaneGui *_gui = nullptr;
    QFrame *_migrationBanner = nullptr;
    GeneralSettings *_generalSettings = nullptr;
    bool _updatingStyle = false;
    QPointer<AccountState> _initialAccount;
};

} // namespace HVC
