// The lock button beside an account's connection status: whether the connection is encrypted, and
// a menu with the server version, HTTP/2, the cipher and the certificate chain.
#pragma once

#include <QLoggingCategory>
#include <QPointer>
#include <QSslCertificate>
#include <QToolButton>

class QMenu;

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSsl)

class AccountState;

// A child of its account page. Caches nothing: the menu is rebuilt from the account's last status
// check at every opening. The account state is watched, never owned. Main thread only.
class SslButton : public QToolButton
{
    Q_OBJECT
public:
    explicit SslButton(QWidget *parent = nullptr);

    void updateAccountState(AccountState *accountState);

public slots:
    void slotUpdateMenu();

private:
    QMenu *buildCertMenu(QMenu *parent, const QSslCertificate &cert,
        const QList<QSslCertificate> &userApproved, int pos,
        const QList<QSslCertificate> &systemCaCertificates);

    QPointer<AccountState> _accountState;
    QMenu *_menu = nullptr;
    QList<QPointer<QObject>> _certificateObjects;
};

} // namespace HVC
