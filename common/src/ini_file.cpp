#include "common/ini_file.h"

#include <cerrno>
#include <utility>

#include "platform/replace_file.h"

namespace {

// The sections that a file of this text holds, by the reading rules of IniFile::Load. A line
// ends at a line feed, and a carriage return right before it goes with it.
IniFile::Sections Parse(const std::string& text) {
  IniFile::Sections sections;
  std::string section;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find('\n', begin);
    std::string line;
    if (end == std::string::npos) {
      line = text.substr(begin);
      begin = text.size();
    } else {
      line = text.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      begin = end + 1;
    }
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open != std::string::npos && close != std::string::npos) {
      section = close > open ? line.substr(open + 1, close - open - 1) : line.substr(open + 1);
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = RemoveSpaces(line.substr(0, equals));
    std::string value = RemoveSpaces(line.substr(equals + 1));
    // emplace keeps an existing key, so the first line of a key wins.
    if (!section.empty() && !key.empty() && !value.empty()) sections[section].emplace(std::move(key), std::move(value));
  }
  return sections;
}

// The text Save writes for these sections.
std::string Text(const IniFile::Sections& sections) {
  std::string text;
  for (const auto& [name, keys] : sections) {
    text += "[" + name + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  }
  return text;
}

// What a file loses of these sections by its own rules: the spaces of keys and values, and
// the entries whose section, key or value is then empty.
IniFile::Sections Kept(const IniFile::Sections& sections) {
  IniFile::Sections kept;
  for (const auto& [name, keys] : sections) {
    if (name.empty()) continue;
    for (const auto& [key, value] : keys) {
      std::string k = RemoveSpaces(key);
      std::string v = RemoveSpaces(value);
      if (!k.empty() && !v.empty()) kept[name].emplace(std::move(k), std::move(v));
    }
  }
  return kept;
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
  std::string text;
  if (!platform::ReadFileContents(path, text)) return false;
  // An object that holds sections already keeps their keys, as a first line of a key would.
  for (auto& [name, keys] : Parse(text)) sections_[name].merge(keys);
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

bool IniFile::ReadsBack() const { return Parse(Text(sections_)) == Kept(sections_); }

bool IniFile::Save(const std::string& path) const {
  const std::string& target = path.empty() ? path_ : path;
  if (target.empty()) return false;
  if (!ReadsBack()) {
    errno = EINVAL;
    return false;
  }
  return platform::ReplaceFileContents(target, Text(sections_));
}
