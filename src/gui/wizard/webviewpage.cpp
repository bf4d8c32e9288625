// Page 4 of the setup wizard: the server's own login page in an embedded browser.
#include "webviewpage.h"

#include "brand.h"
#include "halvanewizard.h"
#include "utility.h"
#include "webflowcredentials.h"
#include "webview.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QVBoxLayout>

namespace HVC {

Q_LOGGING_CATEGORY(lcWizardWebiewPage, "brevora.gui.wizard.webviewpage", QtInfoMsg)

WebViewPage::WebViewPage(QWidget *parent)
    : AbstractCredentialsWizardPage(parent)
    , _halvaneWizard(qobject_cast<HalvaneWizard *>(parent))
{
    setObjectName(QStringLiteral("WebViewPage"));
}

QUrl WebViewPage::loginUrl() const
{
    if (_halvaneWizard && _halvaneWizard->registration())
        return QUrl(QStringLiteral(TOLVARY_BRAND_REGISTRATION_URL));
    const auto base = Utility::trailingSlashPath(_halvaneWizard ? _halvaneWizard->hvUrl() : QString());
    return QUrl(base + QStringLiteral("index.php/login/flow"), QUrl::TolerantMode);
}

void WebViewPage::initializeWebView()
{
    // One view for every visit: a second pass only loads the new address.
    if (_webView)
        return;
    qCInfo(lcWizardWebiewPage) << "Time for a webview!";
    _webView = new WebView(this);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_webView, 1);
    connect(_webView, &WebView::urlCatched, this, &WebViewPage::urlCatched);
}

void WebViewPage::initializePage()
{
    initializeWebView();
    const auto url = loginUrl();
    qCInfo(lcWizardWebiewPage) << "Url to auth at: " << url.toString(QUrl::RemoveUserInfo);
    _webView->setUrl(url);
    if (_halvaneWizard) {
        _originalWizardSize = _halvaneWizard->size();
        resizeWizard();
    }
}

std::optional<QSize> WebViewPage::enlargedWizardSize(const QSize &original, const QSize &screen)
{
    if (original.width() * 2 < screen.width() && original.height() * 2 < screen.height())
        return original * 2;
    const QSize oneAndAHalf(int(original.width() * 1.5), int(original.height() * 1.5));
    if (oneAndAHalf.width() < screen.width() && oneAndAHalf.height() < screen.height())
        return oneAndAHalf;
    return std::nullopt;
}

void WebViewPage::resizeWizard()
{
    const auto *screen = QGuiApplication::screenAt(_halvaneWizard->pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto size = enlargedWizardSize(_originalWizardSize, screen->geometry().size());
    if (!size)
        return;
    _halvaneWizard->resize(*size);
    _halvaneWizard->centerWindow();
}

void WebViewPage::cleanupPage()
{
    if (!_halvaneWizard)
        return;
    _halvaneWizard->resize(_originalWizardSize);
    _halvaneWizard->centerWindow();
}

bool WebViewPage::isComplete() const
{
    return false;
}

AbstractCredentials *WebViewPage::getCredentials() const
{
    if (!_halvaneWizard)
        return new WebFlowCredentials(_user, _pass);
    return new WebFlowCredentials(
        _user, _pass, _halvaneWizard->_clientSslCertificate, _halvaneWizard->_clientSslKey, {});
}

void WebViewPage::setConnected()
{
    qCInfo(lcWizardWebiewPage) << "YAY! we are connected!";
}

void WebViewPage::urlCatched(const QString &user, const QString &pass, const QString &host)
{
    qCInfo(lcWizardWebiewPage) << "Got user: " << user << ", server: " << host;
    _user = user;
    _pass = pass;
    if (_halvaneWizard) {
        _halvaneWizard->account()->setUrl(QUrl(host, QUrl::TolerantMode));
        qCInfo(lcWizardWebiewPage) << "URL: " << QUrl(_halvaneWizard->hvUrl()).toString(QUrl::RemoveUserInfo);
    }
    emit connectToHVUrl(host);
}

} // namespace HVC
