// Page 4 of the setup wizard: the server's own login page in an embedded browser.
#pragma once

#include "abstractcredswizardpage.h"

#include <QSize>
#include <QUrl>

#include <optional>

class QVBoxLayout;

namespace HVC {

class HalvaneWizard;
class WebView;

// Hosts one WebView (made on first entry, given the new address on every later one), grows the
// wizard while shown and turns the caught login into browser-login credentials. Next is never
// enabled: the wizard leaves the page once the credential test succeeded. Owned by the wizard;
// main thread only.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(QWidget *parent = nullptr);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;
    [[nodiscard]] AbstractCredentials *getCredentials() const override;
    void setConnected() override;

    [[nodiscard]] WebView *webView() const { return _webView; }
    // The address the page loads for the wizard's state.
    [[nodiscard]] QUrl loginUrl() const;
    // The wizard's size while the page shows: twice the size it had when it fits the screen,
    // else one and a half times, else none (it keeps its size).
    [[nodiscard]] static std::optional<QSize> enlargedWizardSize(const QSize &original, const QSize &screen);

private slots:
    void urlCatched(const QString &user, const QString &pass, const QString &host);

private:
    void initializeWebView();
    void resizeWizard();

    HalvaneWizard *_halvaneWizard;
    WebView *_webView = nullptr;
    QVBoxLayout *_layout = nullptr;
    QString _user;
    QString _pass;
    QSize _originalWizardSize;
};

} // namespace HVC
