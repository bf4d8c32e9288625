// A user name and password typed into a server address ("https://alice:pw@host"), taken out of
// the text before the address is stored or logged, in whatever spelling it came.
#pragma once

#include <QString>

#include <optional>

namespace HVC {

// The address without the user information of its authority: "https://alice:p@ss@host/x" gives
// "https://host/x", "demo:pw@host" gives "host". The authority begins after "<scheme>:" and the
// slashes or backslashes that follow it (at the start of a text without them) and ends at the
// first "/", "\", "?" or "#"; its user information ends at its last "@". Nothing when an "@"
// (or "%40") is left after that: a password holding "/" cannot be told from a path then, and
// the address is refused rather than kept with a piece of the password. Refused as well when the
// text up to the end of the authority holds a look-alike of "@" or ":" (fullwidth, small forms
// and other characters that fold or read as one), plain or percent-encoded.
std::optional<QString> addressWithoutUserInfo(const QString &address);

// The text as a log line or a message shows it: from the start of the address (as above; after
// the "=" of "--option=value") to the text's last "@", "%40" or look-alike of "@", everything
// becomes "***", so a password holding any character stays out. A text without either, and an absolute local path,
// stay as they are.
QString maskedUserInfo(const QString &text);

// A host name typed with user information in front ("bob:pw@proxy", the "@" in any spelling, as
// above): the host after the last "@", and the user and the password before it, split at the
// first ":" or its look-alike. Without an "@" the host is the whole text.
struct HostUserInfo
{
    QString host;
    QString user;
    QString password;
};
HostUserInfo splitHostUserInfo(const QString &text);

} // namespace HVC
