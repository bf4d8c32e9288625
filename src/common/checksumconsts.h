// The names of the content checksum types, spelt as they travel in checksum headers and as the
// journal stores them.
#pragma once

namespace HVC {

inline constexpr char checksumTypeMd5[] = "MD5";
inline constexpr char checksumTypeSha1[] = "SHA1";
inline constexpr char checksumTypeSha256[] = "SHA256";
inline constexpr char checksumTypeSha3_256[] = "SHA3-256";
inline constexpr char checksumTypeAdler32[] = "Adler32";

} // namespace HVC
