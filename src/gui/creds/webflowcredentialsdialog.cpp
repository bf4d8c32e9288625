// The re-login window of a browser-login account.
#include "webflowcredentialsdialog.h"

#include "application.h"
#include "embeddedlogin.h"
#include "flow2authwidget.h"
#include "halvanegui.h"
#include "wizardcommon.h"
#ifdef TOLVARY_EMBEDDED_LOGIN
#include "webview.h"
#endif

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace HVC {

namespace {
    constexpr int raiseDelayMs = 100;
}

// useFlow2 is only a wish: without an embedded login page the browser login is used whatever the
// caller passed. isUsingFlow2() therefore tells which login runs, and only one of the two widgets
// is ever created.
WebFlowCredentialsDialog::WebFlowCredentialsDialog(Account *account, bool useFlow2, QWidget *parent)
    : QDialog(parent)
    , _useFlow2(useFlow2 || !EmbeddedLogin::isAvailable())
    , _errorLabel(new QLabel)
    , _infoLabel(new QLabel)
    , _layout(new QVBoxLayout(this))
    , _containerLayout(new QVBoxLayout)
{
    setObjectName(QStringLiteral("WebFlowCredentialsDialog"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The inner layout keeps what the outer one had by default.
    _containerLayout->setSpacing(_layout->spacing());
    _containerLayout->setContentsMargins(_layout->contentsMargins());
    // Zeroed only after the inner layout has copied the values; the other way round it would copy
    // the zeros and the content would touch the window's edge.
    _layout->setSpacing(0);
    _layout->setContentsMargins(0, 0, 0, 0);

    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    // Plain text, so markup inside a message is shown as typed and not rendered.
    _infoLabel->setTextFormat(Qt::PlainText);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _infoLabel->setWordWrap(true);
    _containerLayout->addWidget(_infoLabel);

    if (_useFlow2) {
        _flow2AuthWidget = new Flow2AuthWidget;
        _containerLayout->addWidget(_flow2AuthWidget);
        connect(_flow2AuthWidget, &Flow2AuthWidget::authResult, this,
            &WebFlowCredentialsDialog::slotFlow2AuthResult);
        connect(this, &WebFlowCredentialsDialog::styleChanged, _flow2AuthWidget,
            &Flow2AuthWidget::slotStyleChanged);
        connect(this, &WebFlowCredentialsDialog::onActivate, _flow2AuthWidget, &Flow2AuthWidget::slotPollNow);
        // Started after the connections are made, so a result reported during the start still
        // reaches slotFlow2AuthResult.
        _flow2AuthWidget->startAuth(account);
    } else {
#ifdef TOLVARY_EMBEDDED_LOGIN
        _webView = new WebView;
        _containerLayout->addWidget(_webView, 1);
        connect(_webView, &WebView::urlCatched, this, &WebFlowCredentialsDialog::urlCatched);
#endif
    }

    // The cast yields null when the running application object is of another class; the window
    // then works without being raised over the settings.
    if (auto *application = qobject_cast<Application *>(qApp))
        connect(application, &Application::isShowingSettingsDialog, this,
            &WebFlowCredentialsDialog::slotShowSettingsDialog);

    _errorLabel->setObjectName(QStringLiteral("errorLabel"));
    _errorLabel->setTextFormat(Qt::PlainText);
    WizardCommon::initErrorLabel(_errorLabel);
    _errorLabel->hide();
    _containerLayout->addWidget(_errorLabel);

    _layout->addLayout(_containerLayout);
}

void WebFlowCredentialsDialog::raiseLater()
{
    // The window is the timer's context object, so a window destroyed within the 100 ms is never
    // raised.
    QTimer::singleShot(raiseDelayMs, this, [this] { halvaneGui::raiseDialog(this); });
}

void WebFlowCredentialsDialog::setUrl(const QUrl &url)
{
#ifdef TOLVARY_EMBEDDED_LOGIN
    if (_webView)
        _webView->setUrl(url);
#else
    Q_UNUSED(url)
#endif
}

void WebFlowCredentialsDialog::setInfo(const QString &msg)
{
    _infoLabel->setText(msg);
}

void WebFlowCredentialsDialog::setError(const QString &error)
{
    raiseLater();
    // After a close the widget pointer is null, so the text then goes to the label instead.
    if (_useFlow2 && _flow2AuthWidget) {
        _flow2AuthWidget->setError(error);
        return;
    }
    // An empty text clears the error shown before.
    if (error.isEmpty()) {
        _errorLabel->hide();
    } else {
        _errorLabel->setText(error);
        _errorLabel->show();
    }
}

void WebFlowCredentialsDialog::closeEvent(QCloseEvent *e)
{
    Q_UNUSED(e)
#ifdef TOLVARY_EMBEDDED_LOGIN
    if (_webView) {
        _webView->deleteLater();
        _webView = nullptr;
    }
#endif
    if (_flow2AuthWidget) {
        // The login is stopped first and the widget deleted later, because the close can come out
        // of the widget's own authResult signal: deleting it at once would destroy an object whose
        // code is still on the stack.
        _flow2AuthWidget->resetAuth(nullptr);
        _flow2AuthWidget->deleteLater();
        _flow2AuthWidget = nullptr;
    }
    // A second close (the credentials close it after a login) cancels nothing.
    if (!std::exchange(_closed, true))
        emit onClose();
}

void WebFlowCredentialsDialog::changeEvent(QEvent *e)
{
    switch (e->type()) {
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::ThemeChange:
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // The event comes on losing focus too; only gaining it makes the widget poll at once, for
        // a user returning from the browser.
        if (isActiveWindow())
            emit onActivate();
        break;
    default:
        break;
    }
    QDialog::changeEvent(e);
}

void WebFlowCredentialsDialog::slotFlow2AuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    Q_UNUSED(errorString)
    if (result == Flow2Auth::LoggedIn) {
        // The receiver may close this window during the emit, which nulls the widget pointer, so
        // nothing but the return follows.
        emit urlCatched(user, appPassword, QString());
        return;
    }
    // The widget shows the error itself.
    raiseLater();
}

void WebFlowCredentialsDialog::slotShowSettingsDialog()
{
    // The settings window just came up: this one must not stay hidden behind it.
    raiseLater();
}

} // namespace HVC
