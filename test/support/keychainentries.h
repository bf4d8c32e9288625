// Direct access to keychain entries of the application's service, for tests that check what
// the code under test stored: straight QtKeychain jobs, no code of the client in between.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace TestSupport {

// Each blocks in a local event loop until the keychain has answered. Keys are exact.
bool writeKeychainEntry(const QString &key, const QByteArray &data);
// The stored bytes; nothing when there is no such entry or the keychain failed.
std::optional<QByteArray> readKeychainEntry(const QString &key);
void deleteKeychainEntry(const QString &key);

} // namespace TestSupport
