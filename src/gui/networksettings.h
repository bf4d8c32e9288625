// One account's network settings: how its connections reach the server (no proxy, the system's,
// or one given by hand) and its upload and download limits.
#pragma once

#include "account.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace HVC {

// Lives in its account's page. The account is the only store: every edit is applied to it and
// saved at once; building the page writes nothing. Main thread only.
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

private:
    void setupUi();
    void loadProxySettings();

    struct Ui
    {
        QGroupBox *proxyGroupBox = nullptr;
        QRadioButton *noProxyRadioButton = nullptr;
        QRadioButton *systemProxyRadioButton = nullptr;
        QRadioButton *manualProxyRadioButton = nullptr;
        QButtonGroup *proxyButtonGroup = nullptr;
        QWidget *manualSettings = nullptr;
        QComboBox *typeComboBox = nullptr;
        QLineEdit *hostLineEdit = nullptr;
        QSpinBox *portSpinBox = nullptr;
        QCheckBox *authRequiredcheckBox = nullptr;
        QWidget *authWidgets = nullptr;
        QLineEdit *userLineEdit = nullptr;
        QLineEdit *passwordLineEdit = nullptr;
        QLabel *labelLocalhost = nullptr;
        QRadioButton *noDownloadLimitRadioButton = nullptr;
        QRadioButton *downloadLimitRadioButton = nullptr;
        QSpinBox *downloadSpinBox = nullptr;
        QLabel *downloadSpinBoxLabel = nullptr;
        QRadioButton *noUploadLimitRadioButton = nullptr;
        QRadioButton *uploadLimitRadioButton = nullptr;
        QSpinBox *uploadSpinBox = nullptr;
        QLabel *uploadSpinBoxLabel = nullptr;
    };
    Ui _ui;
    AccountPtr _account;
};

} // namespace HVC
