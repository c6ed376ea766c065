#include "dialogkit/private_profile.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/replace_file.h"

namespace dialogkit {
namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

enum class Source { Read, Missing, Unreadable };

// The whole file, as platform::ReadFileContents reads it: only a regular file of a bounded
// size, opened without waiting, so that a FIFO is given up at once rather than waited on and a
// device is never read without end, and under the shared lock that an in-place save waits for,
// so that a read never sees half a save.
Source ReadContents(const std::string& path, std::string& contents) {
  if (platform::ReadFileContents(path, contents)) return Source::Read;
  return errno == ENOENT ? Source::Missing : Source::Unreadable;
}

// A line without its line end, and the line end: CR LF, LF, or none for a last line without one.
struct ProfileLine {
  std::string text;
  std::string end;
};

struct ProfileText {
  bool byteOrderMark = false;
  std::vector<ProfileLine> lines;
  // For the lines that are added: the line end of the first line that has one, CR LF as the
  // private-profile functions write it when there is none.
  std::string lineEnd = "\r\n";
};

ProfileText Parse(const std::string& contents) {
  ProfileText text;
  std::size_t begin = 0;
  if (contents.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0) {
    text.byteOrderMark = true;
    begin = sizeof kByteOrderMark - 1;
  }
  bool firstEnd = true;
  while (begin < contents.size()) {
    const std::size_t newline = contents.find('\n', begin);
    ProfileLine line;
    if (newline == std::string::npos) {
      line.text = contents.substr(begin);
      begin = contents.size();
    } else {
      const std::size_t end = newline > begin && contents[newline - 1] == '\r' ? newline - 1 : newline;
      line.text = contents.substr(begin, end - begin);
      line.end = contents.substr(end, newline + 1 - end);
      begin = newline + 1;
      if (firstEnd) text.lineEnd = line.end;
      firstEnd = false;
    }
    text.lines.push_back(line);
  }
  return text;
}

bool Load(const std::string& path, ProfileText& text) {
  std::string contents;
  if (ReadContents(path, contents) != Source::Read) return false;
  text = Parse(contents);
  return true;
}

// The whole text of the file: a last line that had no line end gets the file's.
std::string Render(const ProfileText& text) {
  std::string contents = text.byteOrderMark ? kByteOrderMark : "";
  for (const ProfileLine& line : text.lines) contents += line.text + (line.end.empty() ? text.lineEnd : line.end);
  return contents;
}

// The one place where a profile file is written: its whole new text goes to a new file that
// then takes the old one's name, so a write that fails part-way (a full disk) keeps the old file.
bool WriteProfileFile(const std::string& path, const std::string& contents) {
  return platform::ReplaceFileContents(path, contents);
}

// A section header's name, or false for any other line.
bool SectionName(const std::string& line, std::string& name) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] != '[') return false;
  const std::size_t close = trimmed.find(']');
  name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// A key line's name and value, or false for comments, blank lines and lines without "=".
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  const std::string trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '[') return false;
  const std::size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  key = Trim(trimmed.substr(0, equals));
  value = Trim(trimmed.substr(equals + 1));
  return true;
}

// Lines [begin, end) of the first section of that name; false when there is none.
bool FindSection(const ProfileText& text, const std::string& section, std::size_t& begin,
                 std::size_t& end) {
  std::string name;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    if (!SectionName(text.lines[i].text, name) || !SameName(name, section)) continue;
    begin = i + 1;
    end = begin;
    while (end < text.lines.size() && !SectionName(text.lines[end].text, name)) ++end;
    return true;
  }
  return false;
}

bool FindValue(const std::string& section, const std::string& key, const std::string& path,
               std::string& value) {
  ProfileText text;
  std::size_t begin = 0;
  std::size_t end = 0;
  if (!Load(path, text) || !FindSection(text, section, begin, end)) return false;
  std::string name;
  for (std::size_t i = begin; i < end; ++i) {
    if (KeyLine(text.lines[i].text, name, value) && SameName(name, key)) return true;
  }
  return false;
}

// Cuts to the byte limit without leaving half of a UTF-8 character at the end.
std::string Cut(std::string value) {
  if (value.size() <= kProfileValueLimit) return value;
  value.resize(kProfileValueLimit);
  std::size_t start = value.size();
  while (start > 0 && (static_cast<unsigned char>(value[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(value[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && value.size() - (start - 1) < length) value.resize(start - 1);
  }
  return value;
}

// Sets key in section to value: in place, at the end of its section, or in a new section.
void SetValue(ProfileText& text, const std::string& section, const std::string& key, const std::string& value) {
  // Up to the first line break: the rest would stand as lines of their own.
  const std::string line = value.substr(0, value.find_first_of("\r\n"));
  std::size_t begin = 0;
  std::size_t end = 0;
  if (FindSection(text, section, begin, end)) {
    std::string name;
    std::string old;
    std::size_t last = begin;  // after the section's last line that is not blank
    for (std::size_t i = begin; i < end; ++i) {
      if (KeyLine(text.lines[i].text, name, old) && SameName(name, key)) {
        text.lines[i].text = name + "=" + line;
        return;
      }
      if (!Trim(text.lines[i].text).empty()) last = i + 1;
    }
    text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(last), ProfileLine{key + "=" + line, text.lineEnd});
  } else {
    text.lines.push_back(ProfileLine{"[" + section + "]", text.lineEnd});
    text.lines.push_back(ProfileLine{key + "=" + line, text.lineEnd});
  }
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& fallback, const std::string& path) {
  std::string value;
  if (!FindValue(section, key, path, value)) return Cut(fallback);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return Cut(value);
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int fallback,
                         const std::string& path) {
  const std::string text = GetPrivateProfileString(section, key, "", path);
  if (text.empty()) return fallback;
  std::size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  // Unsigned arithmetic: a number too long for 32 bits wraps, as the system's reading does.
  std::uint32_t number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10u + static_cast<std::uint32_t>(text[i++] - '0');
  }
  if (negative) number = 0u - number;
  return static_cast<int>(static_cast<std::int32_t>(number));
}

bool WritePrivateProfileStrings(const std::vector<ProfileEntry>& entries, const std::string& path) {
  std::string contents;
  // A file that is there but cannot be read would be replaced by these keys alone.
  if (ReadContents(path, contents) == Source::Unreadable) return false;
  ProfileText text = Parse(contents);
  for (const ProfileEntry& entry : entries) SetValue(text, entry.section, entry.key, entry.value);
  return WriteProfileFile(path, Render(text));
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path) {
  return WritePrivateProfileStrings({ProfileEntry{section, key, value}}, path);
}

bool WritePrivateProfileInt(const std::string& section, const std::string& key, int value,
                            const std::string& path) {
  return WritePrivateProfileString(section, key, std::to_string(value), path);
}

}  // namespace dialogkit
