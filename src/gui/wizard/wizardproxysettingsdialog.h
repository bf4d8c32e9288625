// The proxy choice for an account being set up: none, the system's, or a manual HTTP(S) or
// SOCKS5 proxy with optional credentials.
#pragma once

#include <QDialog>
#include <QNetworkProxy>
#include <QUrl>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace HVC {

struct ProxyLoginFields;

// Lives as long as the server address page that made it; validates as the user types and
// enables OK only for a usable choice. Main thread only.
class WizardProxySettingsDialog : public QDialog
{
    Q_OBJECT
public:
    struct WizardProxySettings
    {
        QString user;
        QString password;
        QString host;
        quint16 port = 0;
        // 1 when the proxy needs no authentication, 0 when it does.
        qint32 authNotRequired = 1;
        QNetworkProxy::ProxyType type = QNetworkProxy::NoProxy;

        bool operator==(const WizardProxySettings &other) const = default;
    };

    WizardProxySettingsDialog(
        const QUrl &serverUrl, const WizardProxySettings &settings, QWidget *parent = nullptr);

    void setServerUrl(const QUrl &url);
    void setProxySettings(const WizardProxySettings &settings);
    [[nodiscard]] WizardProxySettings proxySettings() const { return _settings; }

signals:
    void proxySettingsAccepted(const HVC::WizardProxySettingsDialog::WizardProxySettings &proxySettings);

private slots:
    void checkEmptyProxyHost();
    void checkEmptyProxyCredentials();
    void checkAccountLocalhost();
    void validateProxySettings();
    void settingsDone();

private:
    void setupUi();
    [[nodiscard]] ProxyLoginFields loginFields() const;

    QGroupBox *_proxyGroupBox = nullptr;
    QRadioButton *_noProxyRadioButton = nullptr;
    QRadioButton *_systemProxyRadioButton = nullptr;
    QRadioButton *_manualProxyRadioButton = nullptr;
    QWidget *_manualSettings = nullptr;
    QComboBox *_typeComboBox = nullptr;
    QLineEdit *_hostLineEdit = nullptr;
    QSpinBox *_portSpinBox = nullptr;
    QCheckBox *_authRequiredcheckBox = nullptr;
    QWidget *_authWidgets = nullptr;
    QLineEdit *_userLineEdit = nullptr;
    QLineEdit *_passwordLineEdit = nullptr;
    QLabel *_labelLocalhost = nullptr;
    QDialogButtonBox *_buttonBox = nullptr;

    QUrl _serverUrl;
    bool _valid = false;
    WizardProxySettings _settings;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::WizardProxySettingsDialog::WizardProxySettings)
