// A user name and password typed into a server address ("https://alice:pw@host"), taken out of
// the text before the address is stored or logged, in whatever spelling it came; and the masking
// of every secret in a text that leaves the program (a log line, a header, a debug archive).
#pragma once

#include "tolvarysynclib.h"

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
TOLVARYSYNC_EXPORT std::optional<QString> addressWithoutUserInfo(const QString &address);

// The text as a log line or a message shows it: the user information of the address (its
// authority as above; after the "=" of "--option=value") becomes "***" up to the "@" that ends
// it, in any spelling ("@", "%40", a look-alike). An "@" past the authority is a path's
// ("http://host/icon@2x.png" stays), unless a password may run past it: user information with
// a colon, or an authority that cannot be a host and port ("alice:p/w@host", "alice:65536/p@h"),
// is masked to the text's last "@", so a password holding any character stays out. The text is
// taken for an address a person typed, so a port followed by a single segment, or by a bare host
// after the "@", is read as a password that holds "/" too ("alice:12/pw@host"). A text without an
// "@", and an absolute local path, stay as they are. One argument of a command line is one such
// text.
TOLVARYSYNC_EXPORT QString maskedUserInfo(const QString &text);

// A text as it may leave the program (a log line, a header value, a configuration or log file),
// line by line: in every word (a run without blanks) that holds an address, the user information
// is masked as maskedUserInfo masks it, but for the reading of a port: the program writes parsed
// addresses, so a number up to 65535 after the colon is a port and the "/" after it ends the
// authority, as RFC 3986 has it ("http://host:8080/icon@2x.png" stays). "user:password@host"
// without a scheme is masked too (a user name alone, or an e-mail address, stays); the value of a
// "key=value" line whose key names a secret becomes "***", and so does the value of such a pair
// anywhere in a line (name=value, name: value, or JSON's "name": "value"), whole: a quoted one to
// its closing quote, escaped quotes passed over; an unquoted one to the end of the line, or of the
// query value or the JSON value it is. The credentials of an Authorization header become "***" in
// every form, its scheme kept. Line breaks and blanks stay where they are.
TOLVARYSYNC_EXPORT QString maskedSecrets(const QString &text);

// True when a key, field or header name names a secret, judged by its words (split at anything
// but letters and digits and where a lower-case letter meets an upper-case one, in any case): a
// word is or ends with "password", "passwd", "passphrase" or "secret", or the last word is or
// ends with "token", or is "pass", "pw" or "pwd". "passwords.txt" and "Tokens" name none.
TOLVARYSYNC_EXPORT bool namesSecret(QStringView name);

// A host name typed with user information in front ("bob:pw@proxy", the "@" in any spelling, as
// above): the host after the last "@", and the user and the password before it, split at the
// first ":" or its look-alike. Without an "@" the host is the whole text.
struct HostUserInfo
{
    QString host;
    QString user;
    QString password;
};
TOLVARYSYNC_EXPORT HostUserInfo splitHostUserInfo(const QString &text);

} // namespace HVC
