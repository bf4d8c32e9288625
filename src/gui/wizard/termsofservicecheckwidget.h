// The countdown widget of the terms-of-service page: the terms are accepted in the browser,
// while the widget counts down to the next check of the server.
#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressIndicator;
class QPushButton;

namespace HVC {

// Emits pollNow when a check is due; busy from then until termsNotAcceptedYet(). Main thread only.
class TermsOfServiceCheckWidget : public QWidget
{
    Q_OBJECT
public:
    enum Status {
        statusPollCountdown = 1,
        statusPollNow = 2,
        statusCopyLinkToClipboard = 3,
    };
    Q_ENUM(Status)

    explicit TermsOfServiceCheckWidget(QWidget *parent = nullptr);

    void setUrl(const QUrl &url) { _url = url; }
    // Starts the countdown and opens the URL in the browser.
    void start();
    // A check found the terms still unsigned: count down again.
    void termsNotAcceptedYet();
    void statusChanged(Status status);
    // One countdown step lasts this long; 1,000 ms unless a test makes it shorter.
    void setTickInterval(int msec) { _pollTimer.setInterval(msec); }

public slots:
    void slotStyleChanged();

signals:
    void pollNow();

private slots:
    void slotPollTimerTimeout();
    void slotOpenBrowser();
    void slotCopyLinkToClipboard();

private:
    void setupUi();
    void customizeStyle();
    void setLogo();

    QTimer _pollTimer;
    QProgressIndicator *_progressIndicator;
    int _copiedTicks = 0;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    QUrl _url;
    QLabel *_logoLabel = nullptr;
    QLabel *_label = nullptr;
    QLabel *_statusLabel = nullptr;
    QHBoxLayout *_progressLayout = nullptr;
    QPushButton *_copyLinkButton = nullptr;
    QPushButton *_openLinkButton = nullptr;
};

} // namespace HVC
