// Why a server address given on the command line is refused, in words that name the wrong part.
#pragma once

#include <QString>

namespace HVC {

enum class AddressParsing {
    // "--serverurl": every character as an address may hold it, the scheme in any case.
    Strict,
    // "--overrideserverurl": as QUrl::fromUserInput reads it (a blank in the path is encoded),
    // its host and port as strictly as above, the scheme in lower case.
    UserInput,
};

// Why the value is no http or https server address, empty when it is one: a blank or control
// character (strict only), user information that cannot be told from the host, the scheme, or
// the part of the address that is wrong (its port, host, path, query or fragment).
QString serverAddressRefusal(const QString &value, AddressParsing parsing);

} // namespace HVC
