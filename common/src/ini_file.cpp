#include "common/ini_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/replace_file.h"

namespace {

struct IniEntry {
  std::string section;
  std::string key;
  std::string value;
};

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// One line without its line end; false at the end of the file or on a read error with nothing
// read. A carriage return is dropped only when a line feed follows it.
bool ReadLine(FILE* file, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
  return any;
}

}  // namespace

std::string RemoveSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') result.push_back(c);
  }
  return result;
}

bool IniFile::Load(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return false;
  // A folder opens for reading here but is no file: refuse it as the open would elsewhere.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return false;

  std::vector<IniEntry> entries;
  std::string section;
  std::string line;
  while (ReadLine(file.get(), line)) {
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open != std::string::npos && close != std::string::npos) {
      section = close > open ? line.substr(open + 1, close - open - 1) : line.substr(open + 1);
    }
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      IniEntry entry{section, RemoveSpaces(line.substr(0, equals)), RemoveSpaces(line.substr(equals + 1))};
      if (!entry.section.empty() && !entry.key.empty() && !entry.value.empty()) entries.push_back(std::move(entry));
    }
  }
  file.reset();

  for (auto& entry : entries) {
    // emplace keeps an existing key, so the first line of a key wins.
    sections_[entry.section].emplace(std::move(entry.key), std::move(entry.value));
  }
  path_ = path;
  return true;
}

std::string IniFile::GetValue(const std::string& section, const std::string& key,
                              const std::string& defaultValue) const {
  const auto s = sections_.find(section);
  if (s == sections_.end()) return defaultValue;
  const auto k = s->second.find(key);
  if (k == s->second.end() || k->second.empty()) return defaultValue;
  return k->second;
}

void IniFile::SetValue(const std::string& section, const std::string& key, const std::string& value) {
  sections_[section][key] = value;
}

bool IniFile::Save(const std::string& path) const {
  const std::string& target = path.empty() ? path_ : path;
  if (target.empty()) return false;
  std::string text;
  for (const auto& [name, keys] : sections_) {
    text += "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  return platform::ReplaceFileContents(target, text);
}
