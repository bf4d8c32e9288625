// The browser-login widget: runs one login flow v2 for an account and shows its progress (a
// countdown line, a busy indicator, "Copy Link" and "Open Browser", an error line). The wizard's
// browser-login page and the re-login dialog host it.
#pragma once

#include "flow2auth.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QPushButton;
class QProgressIndicator;

namespace HVC {

class Account;

// Owns its flow alone (deleted at once with the widget, deferred when replaced). Main thread only.
class Flow2AuthWidget : public QWidget
{
    Q_OBJECT
public:
    explicit Flow2AuthWidget(QWidget *parent = nullptr);
    ~Flow2AuthWidget() override;

    // Starts a new flow for the account; a null account only stops the current one.
    void startAuth(Account *account);
    void resetAuth(Account *account = nullptr);
    // Shows the text in the error line; an empty text hides it.
    void setError(const QString &error);

    [[nodiscard]] Flow2Auth *flow() const { return _asyncAuth; }
    // Shortens the flows this widget starts from then on (tests).
    void setTickInterval(int msec) { _tickIntervalMs = msec; }

public slots:
    void slotAuthResult(HVC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotPollNow();
    void slotStatusChanged(HVC::Flow2Auth::PollStatus status, int secondsLeft);
    void slotStyleChanged();

signals:
    void authResult(HVC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void pollNow();

protected slots:
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void setupUi();
    void startSpinner();
    void stopSpinner(bool showStatusLabel);
    void customizeStyle();
    void setLogo();

    Account *_account = nullptr;
    Flow2Auth *_asyncAuth = nullptr;
    // Countdown ticks left during which "Link copied to clipboard." stays and the buttons
    // stay disabled.
    int _statusUpdateSkipCount = 0;
    int _tickIntervalMs = 0;
    QProgressIndicator *_progressIndi;
    QLabel *_logoLabel = nullptr;
    QLabel *_label = nullptr;
    QLabel *_statusLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QPushButton *_copyLinkButton = nullptr;
    QPushButton *_openLinkButton = nullptr;
};

} // namespace HVC
