// The embedded login page.
#include "webview.h"

#include "guiutility.h"
#include "plaintextmessagebox.h"
#include "utility.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>

namespace HVC {

Q_LOGGING_CATEGORY(lcWizardWebiew, "brevora.gui.wizard.webview", QtInfoMsg)

namespace {
    const QByteArray resultScheme = QByteArrayLiteral("bv");

    QString formDecode(const QString &encoded)
    {
        auto bytes = encoded.toUtf8();
        bytes.replace('+', ' ');
        return QUrl::fromPercentEncoding(bytes);
    }

    void showWarning(const QString &title, const QString &text)
    {
        // Never blocks: the engine calls back from inside its own event handling.
        auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
        PlainTextMessageBox::place(box);
        box->setObjectName(QStringLiteral("webViewWarning"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
} // namespace

WebLoginResult parseWebLoginResult(const QUrl &url)
{
    WebLoginResult result;
    // Split while still encoded: an escaped "&" belongs to its value.
    const auto path = url.path(QUrl::FullyEncoded).mid(1);
    const auto parts = path.split(QLatin1Char('&'));
    for (const auto &part : parts) {
        if (part.startsWith(QLatin1String("server:")))
            result.server = part.mid(7);
        else if (part.startsWith(QLatin1String("user:")))
            result.user = part.mid(5);
        else if (part.startsWith(QLatin1String("password:")))
            result.password = part.mid(9);
    }
    result.server = QUrl::fromPercentEncoding(result.server.toUtf8());
    result.user = formDecode(result.user);
    result.password = formDecode(result.password);
    if (!result.server.startsWith(QLatin1String("http://"))
        && !result.server.startsWith(QLatin1String("https://")))
        result.server.prepend(QLatin1String("https://"));
    return result;
}

QString acceptLanguageForLocale(const QString &localeName)
{
    auto name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (name == QLatin1String("C"))
        return QStringLiteral("en,*");
    if (name.startsWith(QLatin1String("en-")))
        return name + QLatin1String(",*");
    return name + QLatin1String(",en,*");
}

// WebViewPageUrlSchemeHandler

WebViewPageUrlSchemeHandler::WebViewPageUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

void WebViewPageUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *request)
{
    const auto result = parseWebLoginResult(request->requestUrl());
    qCInfo(lcWizardWebiew) << "Got user: " << result.user << ", server: " << result.server;
    emit urlCatched(result.user, result.password, result.server);
}

// WebViewPageUrlRequestInterceptor

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!info.initiator().isEmpty())
        return;
    info.setHttpHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    qCDebug(lcWizardWebiew) << info.requestMethod() << "add extra header"
                            << "OCS-APIREQUEST";
}

// WebEnginePage

WebEnginePage::WebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    connect(this, &QWebEnginePage::certificateError, this, &WebEnginePage::slotCertificateError);
}

void WebEnginePage::setUrl(const QUrl &url)
{
    QWebEnginePage::setUrl(url);
    _enforceHttps = url.scheme() == QLatin1String("https");
}

QWebEnginePage *WebEnginePage::createWindow(QWebEnginePage::WebWindowType type)
{
    Q_UNUSED(type)
    // Parented here as well, so one whose navigation never comes still goes with this page.
    return new ExternalWebEnginePage(profile(), this);
}

bool WebEnginePage::acceptNavigationRequest(
    const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    if (!_enforceHttps)
        return true;
    if (url.scheme() == QLatin1String("https") || url.scheme() == QString::fromLatin1(resultScheme))
        return true;
    qCWarning(lcWizardWebiew) << "Refused a non-https navigation from an https login page:"
                              << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    showWarning(QStringLiteral("Security warning"),
        QStringLiteral(
            "Can not follow non https link on a https website. This might be a security issue. Please "
            "contact your administrator"));
    return false;
}

void WebEnginePage::slotCertificateError(const QWebEngineCertificateError &error)
{
    // Answered later, so the question does not block the engine.
    auto deferred = error;
    deferred.defer();
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), tr("Invalid certificate detected"),
        QMessageBox::Yes | QMessageBox::No);
    PlainTextMessageBox::place(box);
    box->setObjectName(QStringLiteral("certificateQuestion"));
    PlainTextMessageBox::setInformativeText(
        box, tr("The host \"%1\" provided an invalid certificate. Continue?").arg(error.url().host()));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [deferred, box]() mutable {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            deferred.acceptCertificate();
        else
            deferred.rejectCertificate();
    });
    box->open();
}

// ExternalWebEnginePage

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(
    const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame)
{
    Q_UNUSED(type)
    Q_UNUSED(isMainFrame)
    Utility::openBrowser(url, nullptr);
    deleteLater();
    return false;
}

// WebView

void WebView::registerScheme()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    QWebEngineUrlScheme scheme(resultScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

WebView::WebView(QWidget *parent)
    : QWidget(parent)
    , _progressBar(new QProgressBar(this))
    , _verticalLayout(new QVBoxLayout)
{
    setObjectName(QStringLiteral("WebView"));
    setWindowTitle(QStringLiteral("Form"));
    resize(800, 700);
    setMinimumSize(0, 0);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setContentsMargins(0, 0, 0, 0);
    _verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    _verticalLayout->setSpacing(0);
    grid->addLayout(_verticalLayout, 1, 0);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setMaximumSize(16777215, 5);
    _progressBar->setStyleSheet(
        QStringLiteral("QProgressBar::chunk {\n    background-color: rgba(0, 130, 201, 255);\n}"));
    _progressBar->setValue(0);
    _progressBar->setTextVisible(false);
    _verticalLayout->addWidget(_progressBar);
    auto *resultLayout = new QHBoxLayout;
    resultLayout->setObjectName(QStringLiteral("resultLayout"));
    resultLayout->setSpacing(0);
    _verticalLayout->addLayout(resultLayout);

    registerScheme();

    _webview = new QWebEngineView(this);
    _webview->setObjectName(QStringLiteral("webEngineView"));
    _profile = new QWebEngineProfile(this);
    _page = new WebEnginePage(_profile);
    _interceptor = new WebViewPageUrlRequestInterceptor(this);
    _schemeHandler = new WebViewPageUrlSchemeHandler(this);

    const auto userAgent = QString::fromUtf8(Utility::userAgentString());
    _profile->setHttpUserAgent(userAgent);
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(userAgent);
    _profile->setUrlRequestInterceptor(_interceptor);
    _profile->installUrlSchemeHandler(resultScheme, _schemeHandler);
    _profile->setHttpAcceptLanguage(acceptLanguageForLocale(QLocale::system().name()));

    _webview->setPage(_page);
    _verticalLayout->addWidget(_webview, 1);

    connect(_webview, &QWebEngineView::loadProgress, _progressBar, &QProgressBar::setValue);
    connect(_schemeHandler, &WebViewPageUrlSchemeHandler::urlCatched, this, &WebView::relayCatch);
    _resizeConnection =
        connect(_page, &QWebEnginePage::contentsSizeChanged, this, &WebView::slotResizeToContents);
}

WebView::~WebView()
{
    // The page must go before its profile.
    delete _page;
    _page = nullptr;
}

void WebView::setUrl(const QUrl &url)
{
    _page->setUrl(url);
}

QSize WebView::minimumSizeHint() const
{
    return _size;
}

void WebView::slotResizeToContents(const QSizeF &size)
{
    _size = QSize(qRound(size.width()), qRound(size.height()) + _progressBar->height());
    updateGeometry();
    disconnect(_resizeConnection);
}

void WebView::relayCatch(const QString &user, const QString &pass, const QString &host)
{
    // An app password asked for over https must never come back for a plain-http server.
    if (_page->isHttpsOnly() && !host.startsWith(QLatin1String("https://"))) {
        qCWarning(lcWizardWebiew) << "Returned server url does not start with https:" << host;
        showWarning(tr("Security warning"),
            tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login "
               "will not be possible because this might be a security issue. Please contact your administrator."));
        return;
    }
    emit urlCatched(user, pass, host);
}

} // namespace HVC
