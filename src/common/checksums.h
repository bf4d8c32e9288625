// Checksum headers ("TYPE:hexdigest"): building, parsing and picking the best one the server
// offers, plus the jobs that compute and validate a file's checksum.
#pragma once

#include "checksumconsts.h"
#include "rezodlib.h"

#include <QByteArray>
#include <QString>

namespace HVC {

// The table's spelling of a checksum type named in any case ("adler32" gives "Adler32");
// empty for a type this client cannot compute.
TOLVARY_REZOD_EXPORT QByteArray canonicalChecksumType(const QByteArray &type);

// Type, ":" and checksum; empty when either part is empty.
TOLVARY_REZOD_EXPORT QByteArray makeChecksumHeader(const QByteArray &type, const QByteArray &checksum);

// Splits at the first ":" (later colons stay in the checksum). An empty header clears both
// outputs and succeeds; a header without ":" fails and leaves the outputs untouched.
TOLVARY_REZOD_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// Everything before the first ":"; empty when there is none.
TOLVARY_REZOD_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// Picks the most trusted entry of the server's space-separated list (SHA3-256, SHA256, SHA1,
// MD5, then Adler32; type names in any case) and returns it as a header in canonical form:
// the type as the table spells it, the digest in lower case. Empty when none is usable.
TOLVARY_REZOD_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// Lower-case hexadecimal SHA-256 of data; empty input gives an empty result.
TOLVARY_REZOD_EXPORT QByteArray calcSha256(const QByteArray &data);

// Whether two checksums (digests without type) are the same, hexadecimal case aside.
TOLVARY_REZOD_EXPORT bool checksumsEqual(const QByteArray &a, const QByteArray &b);

// False when HALVANE_DISABLE_CHECKSUM_UPLOAD is set to a non-empty value (read once).
TOLVARY_REZOD_EXPORT bool uploadChecksumEnabled();

} // namespace HVC
