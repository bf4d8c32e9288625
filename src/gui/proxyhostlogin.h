// A login typed into the host field of a proxy form ("bob:pw@proxy"), moved where it belongs.
#pragma once

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace HVC {

// The fields of a proxy form, as the settings window and the wizard's proxy dialog both have them.
struct ProxyLoginFields
{
    QLineEdit *host;
    QLineEdit *user;
    QLineEdit *password;
    QAbstractButton *authRequired;
    QWidget *authWidgets;
};

// Takes a host typed with a login in front apart ("@" and ":" in any spelling): the host field
// keeps the host alone, so the password is neither stored nor sent as a host name; the login
// moves into the user and password fields, when both are empty, and switches authentication on;
// otherwise it is dropped. The fields' signals are held back while they change. True when the
// host field changed.
bool takeLoginOutOfProxyHost(const ProxyLoginFields &fields);

} // namespace HVC
