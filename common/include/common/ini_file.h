#pragma once
#include <map>
#include <string>

// An ini text file held in memory: sections of key=value pairs. Section names and keys are
// compared byte by byte (so they are case-sensitive), and Save writes in that order.
class IniFile {
 public:
  using Section = std::map<std::string, std::string>;
  using Sections = std::map<std::string, Section>;

  // Reads the whole file; the object changes only when the file could be read whole, and
  // false tells that it could not, with errno (platform::ReadFileContents: only a regular file
  // of a bounded size, read under the shared lock of in-place saves, and a read error fails
  // the load). Lines end at a line feed (a carriage return right before it is dropped). A
  // line holding both brackets names the current section; a line holding "=" is an entry,
  // with every space removed from key and value. Entries with an empty section, key or value
  // are ignored, and the first entry of a key wins.
  bool Load(const std::string& path);

  // The stored value, or the default when the section or key is missing or the value empty.
  std::string GetValue(const std::string& section, const std::string& key, const std::string& defaultValue) const;

  // Creates the section and the key as needed. Nothing is written to a file.
  void SetValue(const std::string& section, const std::string& key, const std::string& value);

  // Writes every section with CR LF line ends; an empty path means the path of the last Load.
  // The file keeps who may read and write it, and is replaced whole or not at all wherever it
  // can be (platform/replace_file.h says where it is written in place instead): false when it
  // cannot be written whole, and a file replaced whole is then left as it was. Texts are
  // written as they are, so the object is not written at all (false, EINVAL, the file left
  // alone) when its file would not read back as what it holds: see ReadsBack.
  bool Save(const std::string& path) const;

  // Whether a file that Save writes reads back as these sections, but for what the reading
  // rules drop (spaces in keys and values, and entries left empty). It does not where a text
  // holds a line feed, where a key holds "=", where a value's line holds both brackets and so
  // names another section, or a section name holds "]" or makes its header an entry.
  bool ReadsBack() const;

  const Sections& sections() const { return sections_; }
  const std::string& path() const { return path_; }

 private:
  Sections sections_;
  std::string path_;
};

// The text without any space character (0x20); every other byte stays.
std::string RemoveSpaces(const std::string& text);
