// A login typed into the host field of a proxy form, moved where it belongs.
#include "proxyhostlogin.h"

#include "addressuserinfo.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWidget>

namespace HVC {

// Does nothing when splitHostUserInfo() gives the field's text back unchanged; otherwise it
// rewrites the form at once.
bool takeLoginOutOfProxyHost(const ProxyLoginFields &fields)
{
    const auto typed = splitHostUserInfo(fields.host->text());
    if (typed.host == fields.host->text())
        return false;
    const QSignalBlocker blockHost(fields.host);
    fields.host->setText(typed.host);
    // One filled field is enough to drop the typed login, so an existing user name is never paired
    // with a password from the host field.
    if (fields.user->text().isEmpty() && fields.password->text().isEmpty() && !typed.user.isEmpty()) {
        const QSignalBlocker blockUser(fields.user);
        const QSignalBlocker blockPassword(fields.password);
        const QSignalBlocker blockAuth(fields.authRequired);
        fields.user->setText(typed.user);
        fields.password->setText(typed.password);
        fields.authRequired->setChecked(true);
        // The button's signals are blocked, so nothing connected to them can enable these widgets.
        fields.authWidgets->setEnabled(true);
    }
    return true;
}

} // namespace HVC
