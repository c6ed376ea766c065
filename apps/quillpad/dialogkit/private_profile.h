#pragma once
// Reader and writer of private-profile files ("[section]" lines and "key=value" lines), with the
// rules of the Windows private-profile functions that the bench program's settings file relies
// on: section and key names are found without regard to letter case, a value is replaced where
// it stands, a new key goes to the end of its section, a new section to the end of the file, and
// every other line is kept as it was, with its own line end (CR LF or LF) and a UTF-8 byte-order
// mark at the start. A line that is added takes the line end of the file's first line, CR LF in
// a file that has none yet. A value is written up to its first line break, so that it cannot add
// a key or a section.
//
// Every call reads the file anew. Only a regular file is read: a folder, a FIFO, a device, a file
// larger than any settings file (platform::kMaxFileContents) or one whose read fails is taken as
// no file by the reads, and left alone by the writes. A read waits, as long as one save waits
// for another, while an in-place save holds the file, so it never sees half of one. A write
// replaces the file whole or, when it fails, leaves the old file as it was.
#include <string>
#include <vector>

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

// One value to write.
struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;
};

// Sets each key in the order given, by the rules of WritePrivateProfileString, and replaces the
// file once with the outcome: the bytes that writing them one after the other would leave, with
// all of them written or none.
bool WritePrivateProfileStrings(const std::vector<ProfileEntry>& entries, const std::string& path);

// The number in decimal ("%d").
bool WritePrivateProfileInt(const std::string& section, const std::string& key, int value,
                            const std::string& path);

}  // namespace dialogkit
