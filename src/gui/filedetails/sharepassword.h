// The passwords the client proposes for shares: 24 to 28 characters with a digit, an upper-case
// and a lower-case letter and a special character, every draw from a cryptographic source.
#pragma once

#include <QString>

#include <functional>

namespace HVC {

// Fills the buffer with random bytes; false when the source failed.
using RandomBytesSource = std::function<bool(unsigned char *buffer, int length)>;

// OpenSSL's RAND_bytes unless a test installed another source; an empty one restores it.
void setRandomBytesSource(RandomBytesSource source);

// Empty when the random source failed: then no share is made and no password set.
QString generateSharePassword();

} // namespace HVC
