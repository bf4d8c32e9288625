// The window in which the user of a browser-login account logs in again after the server
// rejected the app password: the browser login (login flow v2) or the server's own login page.
#pragma once

#include "flow2auth.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

class QLabel;
class QVBoxLayout;

namespace HVC {

class Account;
class Flow2AuthWidget;
class WebView;

// Made without parent by the browser-login credentials, which release it after urlCatched or
// onClose. Closing the window stops the running login and emits onClose once. Main thread only.
class WebFlowCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent = nullptr);

    // Loads the URL in the embedded login page; nothing without one.
    void setUrl(const QUrl &url);
    void setInfo(const QString &msg);
    void setError(const QString &error);

    [[nodiscard]] bool isUsingFlow2() const { return _useFlow2; }
    [[nodiscard]] Flow2AuthWidget *flow2AuthWidget() const { return _flow2AuthWidget; }
    [[nodiscard]] WebView *webView() const { return _webView; }

public slots:
    void slotFlow2AuthResult(HVC::Flow2Auth::Result result, const QString &errorString, const QString &user,
        const QString &appPassword);
    void slotShowSettingsDialog();

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
    void styleChanged();
    void onActivate();
    void onClose();

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void raiseLater();

    bool _useFlow2;
    Flow2AuthWidget *_flow2AuthWidget = nullptr;
    WebView *_webView = nullptr;
    QLabel *_errorLabel;
    QLabel *_infoLabel;
    QVBoxLayout *_layout;
    QVBoxLayout *_containerLayout;
    bool _closed = false;
};

} // namespace HVC
