// The embedded login page: the server's own login page (login flow v1) in a web view with a
// private profile, and the catch of its "bv://login/..." result.
#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>

class QProgressBar;
class QVBoxLayout;
class QWebEngineCertificateError;
class QWebEngineProfile;
class QWebEngineView;

namespace HVC {

// What a result address of the login page carries.
struct WebLoginResult
{
    QString user;
    QString password;
    QString server;
};

// Parses "bv://login/server:<url>&user:<name>&password:<password>": the parts are split in their
// encoded form, so an encoded "&" or "+" stays part of its value; "+" then stands for a blank and
// escapes are decoded (UTF-8). A server without http(s) scheme gets "https://".
WebLoginResult parseWebLoginResult(const QUrl &url);

// The Accept-Language the page sends for a locale name such as "de_DE": "de-DE,en,*", "en-US,*",
// "en,*" for "C".
QString acceptLanguageForLocale(const QString &localeName);

// Catches every request of the scheme "bv" and reports its login result.
class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob *request) override;

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);
};

// Adds "OCS-APIREQUEST: true" to the loads the program starts (not to those of the page's own
// content).
class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

// The login page: asks about invalid certificates, refuses plain-http navigation once the page
// was loaded over https, and opens new windows in the system browser.
class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setUrl(const QUrl &url);
    [[nodiscard]] bool isHttpsOnly() const { return _enforceHttps; }

public slots:
    void slotCertificateError(const QWebEngineCertificateError &error);

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool acceptNavigationRequest(
        const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;

private:
    bool _enforceHttps = false;
};

// A page for a new window: its first navigation goes to the system browser and is refused; it
// then releases itself.
class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(
        const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

// A thin progress strip above the web view. Owns its off-the-record profile and its page; the
// page goes first, so it never outlives its profile. Main thread only.
class WebView : public QWidget
{
    Q_OBJECT
public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // Registers the scheme "bv" with the web engine; before any page exists (the program does it
    // before its application object), later calls do nothing.
    static void registerScheme();

    void setUrl(const QUrl &url);
    [[nodiscard]] QSize minimumSizeHint() const override;

    [[nodiscard]] WebEnginePage *page() const { return _page; }
    [[nodiscard]] QWebEngineProfile *profile() const { return _profile; }

signals:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

public slots:
    void slotResizeToContents(const QSizeF &size);

private:
    void relayCatch(const QString &user, const QString &pass, const QString &host);

    QProgressBar *_progressBar;
    QVBoxLayout *_verticalLayout;
    QWebEngineView *_webview;
    QWebEngineProfile *_profile;
    WebEnginePage *_page;
    WebViewPageUrlRequestInterceptor *_interceptor;
    WebViewPageUrlSchemeHandler *_schemeHandler;
    QSize _size;
    QMetaObject::Connection _resizeConnection;
};

} // namespace HVC
