#pragma once
// Reader and writer of private-profile files ("[section]" lines and "key=value" lines), with the
// rules of the Windows private-profile functions that the bench program's settings file relies
// on: section and key names are found without regard to letter case, a value is replaced where
// it stands, a new key goes to the end of its section, a new section to the end of the file, and
// every other line is kept as it was. Lines end in CR LF, except in a file whose lines end in LF
// alone, which keeps them so. Every call reads the file anew; a write replaces it whole or, when
// it fails, leaves the old file as it was.
#include <string>

namespace dialogkit {

// Longest value a read returns: the design reads every value into a field of 255 bytes.
constexpr std::size_t kProfileValueLimit = 254;

// The value of key in section, without the blanks around it and without one pair of enclosing
// quotes, cut to kProfileValueLimit bytes; fallback when the file, the section or the key is
// missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& fallback, const std::string& path);

// The value read as a decimal integer (leading blanks and a sign accepted, reading stops at the
// first other character, 0 when there is no digit); fallback when the key is missing or empty.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int fallback,
                         const std::string& path);

// Sets key in section to value, creating the file, the section or the key as needed. False when
// the file cannot be written or, being there, cannot be read; the file is then unchanged.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

// The number in decimal ("%d").
bool WritePrivateProfileInt(const std::string& section, const std::string& key, int value,
                            const std::string& path);

}  // namespace dialogkit
