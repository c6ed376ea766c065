/*
 * Checks IniFile, which holds sections of key/value pairs, loads them from a settings file, and
 * writes them back with Save. A load takes a header from the first '[' to the first ']' on a line,
 * splits entries at the first '=', removes spaces, and drops entries that end up empty; a failed
 * load leaves both sections and path as they were. GetValue falls back for anything absent or
 * empty. Save writes sections and keys in unsigned byte order with CR LF line ends, and refuses
 * contents that would not load back the same.
 */
#include "common/ini_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/replace_file.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

struct LoadCase {
  const char* what;
  std::string content;
  // The complete sections a successful Load must hold, compared as a whole, so an extra or a
  // missing section fails the case.
  IniFile::Sections expected;
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.what; }

class IniFileLoad : public ::testing::TestWithParam<LoadCase> {};

// A successful Load also records the path it was given as the object's path.
TEST_P(IniFileLoad, ReadsTheSectionsTheFileHolds) {
  TempFolder folder;
  const std::string path = folder / "settings.ini";
  WriteFile(path, GetParam().content);
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.sections(), GetParam().expected);
  EXPECT_EQ(ini.path(), path);
}

// These cases fix the reading rules. An entry needs a current section, and a key and value that
// are non-empty once spaces are gone. A header runs from the first '[' to the first ']', or to the
// line's end when that ']' comes first, so "x]y[z]" names "z]". "[]" clears the current section,
// and the entries after it are dropped. A line ends only at LF, and one CR before it is removed. A
// line holding both brackets and '=' counts as both a header and an entry.
const LoadCase kLoadCases[] = {
    {"spaces around the equals sign and trailing",
     "[DeviceDecription]\r\nProductName = RX4070 \r\n",
     {{"DeviceDecription", {{"ProductName", "RX4070"}}}}},
    {"inner spaces go, a tab stays", "[S]\nk=a b c\nt=a\tb\n", {{"S", {{"k", "abc"}, {"t", "a\tb"}}}}},
    {"entry before the first header, empty key and empty value are dropped",
     "k=before\n[S]\n=x\nkey=\nkey2= \nok=1\n",
     {{"S", {{"ok", "1"}}}}},
    {"first key wins, repeated header joins its section",
     "[S]\nk=1\nk=2\n[T]\nj=3\n[S]\nk=4\nm=5\n",
     {{"S", {{"k", "1"}, {"m", "5"}}}, {"T", {{"j", "3"}}}}},
    {"a header without entries makes no section", "[Empty]\n[S]\nk=v\n[Tail]\n", {{"S", {{"k", "v"}}}}},
    {"an indented header names the same section", "  [NetSet]\nIP=1\n[NetSet]\nMask=2\n",
     {{"NetSet", {{"IP", "1"}, {"Mask", "2"}}}}},
    {"spaces inside brackets stay", "[ NetSet ]\nIP=1\n[NetSet]\nIP=2\n",
     {{" NetSet ", {{"IP", "1"}}}, {"NetSet", {{"IP", "2"}}}}},
    {"a header holding an equals sign is also an entry", "[A=B]\n", {{"A=B", {{"[A", "B]"}}}}},
    {"header and entry on one line", "[S]k=v\n", {{"S", {{"[S]k", "v"}}}}},
    {"closing bracket before the opening one takes the rest of the line", "x]y[z]\nk=v\n",
     {{"z]", {{"k", "v"}}}}},
    {"brackets anywhere in the line", "text [Mid] more\nk=v\n", {{"Mid", {{"k", "v"}}}}},
    {"first brackets of several", "[One][Two]\nk=v\n", {{"One", {{"k", "v"}}}}},
    {"an empty header makes the current section empty", "[S]\nk=1\n[]\nk2=2\n", {{"S", {{"k", "1"}}}}},
    {"last line without a line end", "[S]\nk=v", {{"S", {{"k", "v"}}}}},
    {"CR LF and LF alike", "[S]\r\na=1\nb=2\r\n", {{"S", {{"a", "1"}, {"b", "2"}}}}},
    {"a carriage return not before a line feed stays", "[S]\nk=v\r\r\nk\r=w\nc=x\ry\n",
     {{"S", {{"k", "v\r"}, {"k\r", "w"}, {"c", "x\ry"}}}}},
    {"a lone carriage return does not end a line", "[S]\rk=v\n", {{"S", {{"[S]\rk", "v"}}}}},
    {"no comments: ; and # start keys", "[S]\n;k=1\n#k=2\n", {{"S", {{";k", "1"}, {"#k", "2"}}}}},
    {"the value keeps further equals signs", "[S]\nk==v=w\n", {{"S", {{"k", "=v=w"}}}}},
    {"bytes above 0x7F pass unchanged", "[\xc9\xe8\xb1\xb8]\n\xb5\xd8=\xd6\xb7\n",
     {{"\xc9\xe8\xb1\xb8", {{"\xb5\xd8", "\xd6\xb7"}}}}},
    {"lines without equals or both brackets are skipped", "[S\nS]\nnothing here\n[S]\nk=v\n",
     {{"S", {{"k", "v"}}}}},
    {"sections and keys are case-sensitive", "[NetSet]\nIP=1\nip=2\n[netset]\nIP=3\n",
     {{"NetSet", {{"IP", "1"}, {"ip", "2"}}}, {"netset", {{"IP", "3"}}}}},
    {"an empty file", "", {}},
    {"a NUL byte is an ordinary byte", std::string("[S]\nk=a\0b\n", 10), {{"S", {{"k", std::string("a\0b", 3)}}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileLoad, ::testing::ValuesIn(kLoadCases));

// GetValue on a missing section must not create it, so sections() stays empty afterwards.
TEST(IniFile, NewObjectIsEmptyAndGetValueCreatesNothing) {
  IniFile ini;
  EXPECT_TRUE(ini.sections().empty());
  EXPECT_EQ(ini.path(), "");
  EXPECT_EQ(ini.GetValue("S", "k", "dflt"), "dflt");
  EXPECT_TRUE(ini.sections().empty());
}

// An empty stored value counts as absent and gives the fallback, and both section and key are
// matched case-sensitively.
TEST(IniFile, GetValueFallsBackForMissingSectionKeyOrEmptyValue) {
  IniFile ini;
  ini.SetValue("S", "k", "v");
  ini.SetValue("S", "empty", "");
  EXPECT_EQ(ini.GetValue("S", "k", "d"), "v");
  EXPECT_EQ(ini.GetValue("S", "K", "d"), "d");
  EXPECT_EQ(ini.GetValue("s", "k", "d"), "d");
  EXPECT_EQ(ini.GetValue("S", "empty", "d"), "d");
  EXPECT_EQ(ini.GetValue("T", "k", ""), "");
  EXPECT_EQ(ini.sections().size(), 1u);
}

// SetValue stores names and values exactly, spaces included, unlike Load. Setting the same key
// again replaces the value instead of adding a second entry.
TEST(IniFile, SetValueStoresExactlyAndReplaces) {
  IniFile ini;
  ini.SetValue(" S ", " k ", " a b ");
  EXPECT_EQ(ini.GetValue(" S ", " k ", ""), " a b ");
  ini.SetValue(" S ", " k ", "new");
  EXPECT_EQ(ini.GetValue(" S ", " k ", ""), "new");
  EXPECT_EQ(ini.sections().at(" S ").size(), 1u);
}

// A failed Load keeps the values set before it and the empty path, so the object is never half
// replaced.
TEST(IniFile, LoadOfAMissingFileFailsAndChangesNothing) {
  TempFolder folder;
  IniFile ini;
  ini.SetValue("S", "k", "v");
  EXPECT_FALSE(ini.Load(folder / "missing.ini"));
  EXPECT_EQ(ini.path(), "");
  EXPECT_EQ(ini.sections(), (IniFile::Sections{{"S", {{"k", "v"}}}}));
}

// A folder at the path fails to load and leaves the path empty.
TEST(IniFile, LoadOfAFolderFails) {
  TempFolder folder;
  testing_support::MakeFolder(folder / "dir.ini");
  IniFile ini;
  EXPECT_FALSE(ini.Load(folder / "dir.ini"));
  EXPECT_EQ(ini.path(), "");
}

// What stands at the path is no settings file: the load fails at once, with no wait for a
// FIFO's writer and no read without end, and the object stays as it was.
TEST(IniFile, LoadRefusesWhatIsNoRegularFileOrTooLargeAtOnce) {
  // Each case builds something at the path and names the errno Load must set. That is EINVAL for a
  // FIFO, a link to one, or a link to /dev/zero; ENXIO for a socket; and EFBIG for one byte past
  // kMaxFileContents.
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    int error;
  };
  const std::string settings = "[S]\nk=v\n";
  const Case cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, EINVAL},
      {"a link to a FIFO",
       [](const std::string& path) {
         // The path is a link to a FIFO beside it, so what counts is what the link leads to.
         ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0644), 0);
         ASSERT_EQ(symlink((path + ".fifo").c_str(), path.c_str()), 0);
       },
       EINVAL},
      {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
       EINVAL},
      {"a socket", [](const std::string& path) { ASSERT_TRUE(testing_support::MakeSocketFile(path)); }, ENXIO},
      // Sparse: it takes no room on the disk.
      {"a file larger than any settings file",
       [&](const std::string& path) {
         WriteFile(path, settings);
         // truncate grows the file to one byte past the limit without writing data, and the
         // settings text stays at its start.
         ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(platform::kMaxFileContents) + 1), 0);
       },
       EFBIG},
  };
  // Each case gets a fresh folder, so nothing made by one case remains for the next.
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "dev.ini";
    c.make(path);
    // Rescued() later tells whether Load waited for a writer, which the last expectation rejects.
    const testing_support::FifoRescuer rescuer(folder / "dev.ini", std::chrono::seconds(5));
    IniFile ini;
    ini.SetValue("T", "k", "kept");
    // errno is cleared so that a value left over from setup cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(ini.Load(path)) << c.what;
    EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(ini.sections(), (IniFile::Sections{{"T", {{"k", "kept"}}}})) << c.what;
    EXPECT_EQ(ini.path(), "") << c.what;
    EXPECT_FALSE(rescuer.Rescued()) << c.what << ": the load waited for a writer";
  }

  // A file of the largest size is read.
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, settings);
  // A file of exactly kMaxFileContents bytes loads, so the limit is inclusive. The zero bytes
  // after "k=v\n" form one line with neither '=' nor brackets, so only S/k is read.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(platform::kMaxFileContents)), 0);
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.GetValue("S", "k", ""), "v");
}

// A read that fails part-way, on a disk with bad sectors, is no read: the load fails with the
// error, and nothing of the part that was read is taken.
TEST(IniFile, LoadOfAFileWhoseReadFailsPartWayFails) {
  testing_support::FailingDisk disk;
  if (!disk.Ok()) GTEST_SKIP() << "a failing disk needs root, mkfs.ext2 and loop devices: " << disk.Error();
  // The read fails inside the line of "SPName": the first block ends in its middle.
  std::string contents = "[SerialSet]\r\nBuadRate=115200\r\n[Notes]\r\n";
  const std::string header = "\r\n[SerialSet]\r\n";
  // Worked: the header is 15 bytes and "SPName=/" is 8, so the filler stops at 4096 − 23 = 4073
  // bytes. The header then starts at 4073, and "SPName=/dev" at 4088, which is eight bytes before
  // the first block ends.
  const size_t before = 4096 - header.size() - std::string("SPName=/").size();
  while (contents.size() < before) contents += "n=a line to fill the first block\r\n";
  // This cuts the last filler line mid-way, which is harmless because the header begins with
  // "\r\n".
  contents.resize(before, 'n');
  contents += header + "SPName=/dev/ttyUSB3\r\n";
  ASSERT_EQ(contents.find("SPName=/dev"), 4096u - 8);
  while (contents.size() < 3 * 4096) contents += "m=a line to fill further blocks\r\n";
  ASSERT_TRUE(disk.WriteAndCut("dev.ini", contents)) << disk.Error();
  IniFile ini;
  errno = 0;
  EXPECT_FALSE(ini.Load(disk / "dev.ini"));
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  // Even the lines read before the failure, such as the [SerialSet] entry at the file's start,
  // must not be kept.
  EXPECT_TRUE(ini.sections().empty());
  EXPECT_EQ(ini.path(), "");
}

struct SaveCase {
  const char* what;
  std::vector<std::array<std::string, 3>> values;  // section, key, value, set in this order
  // The exact bytes Save must produce.
  std::string bytes;
};
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.what; }

class IniFileSave : public ::testing::TestWithParam<SaveCase> {};

// The old file is longer than every expected result, so stale tail bytes would show if Save wrote
// over it without cutting it.
TEST_P(IniFileSave, WritesExactlyTheseBytesOverTheOldFile) {
  TempFolder folder;
  const std::string path = folder / "out.ini";
  WriteFile(path, "old content that must go, longer than any of the results\n");
  IniFile ini;
  for (const auto& [section, key, value] : GetParam().values) ini.SetValue(section, key, value);
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(ReadFile(path), GetParam().bytes);
}

// Worked: keys compare as unsigned bytes, so "B" (0x42) < "_" (0x5F) < "a" (0x61) < "ab" < "b" <
// "\xe4", and sections order as "S" < "s" < "\xb5". Nothing is escaped, so a CR inside a value is
// written as it stands.
const SaveCase kSaveCases[] = {
    {"map order with CR LF and nothing else",
     {{"DeviceDecription", "ProductName", "RX4070"}, {"DeviceDecription", "DeviceInx", "1"}},
     "[DeviceDecription]\r\nDeviceInx=1\r\nProductName=RX4070\r\n"},
    {"bytes sort as unsigned, prefixes first",
     {{"s", "b", "1"}, {"s", "\xe4", "1"}, {"s", "a", "1"}, {"s", "B", "1"}, {"s", "ab", "1"}, {"s", "_", "1"},
      {"S", "k", "2"}, {"\xb5", "k", "3"}},
     "[S]\r\nk=2\r\n[s]\r\nB=1\r\n_=1\r\na=1\r\nab=1\r\nb=1\r\n\xe4=1\r\n[\xb5]\r\nk=3\r\n"},
    {"an empty object gives an empty file", {}, ""},
    {"texts are written without escaping", {{"a[b", "#k;", "v=w]x\ry"}}, "[a[b]\r\n#k;=v=w]x\ry\r\n"},
    {"a replaced value is written once", {{"S", "k", "old"}, {"S", "k", "new"}}, "[S]\r\nk=new\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, IniFileSave, ::testing::ValuesIn(kSaveCases));

// "a b c" is saved as it stands but loads back as "abc", and "gone=" loads back as no entry at
// all.
TEST(IniFile, SavedSpacesAndEmptyValuesDoNotSurviveReloading) {
  TempFolder folder;
  IniFile ini;
  ini.SetValue("S", "k", "a b c");
  ini.SetValue("S", "gone", "");
  ASSERT_TRUE(ini.Save(folder / "out.ini"));
  EXPECT_EQ(ReadFile(folder / "out.ini"), "[S]\r\ngone=\r\nk=a b c\r\n");
  IniFile again;
  ASSERT_TRUE(again.Load(folder / "out.ini"));
  EXPECT_EQ(again.sections(), (IniFile::Sections{{"S", {{"k", "abc"}}}}));
}

// Save("") writes to the path of the last successful Load. Here it also rewrites "k = v" with LF
// as "k=v" with CR LF.
TEST(IniFile, SaveWithEmptyPathRewritesTheLoadedFile) {
  TempFolder folder;
  const std::string path = folder / "dev.ini";
  WriteFile(path, "[S]\nk = v\n");
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  ini.SetValue("S", "n", "2");
  ASSERT_TRUE(ini.Save(""));
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=v\r\nn=2\r\n");
  EXPECT_EQ(ini.path(), path);

  // Saving elsewhere does not move the object's own path.
  ASSERT_TRUE(ini.Save(folder / "copy.ini"));
  // Saving to another path writes a copy there, but the object still names the loaded file.
  EXPECT_EQ(ini.path(), path);
}

// With no loaded path, an empty path fails, as do a path in a missing folder and a path that is
// itself a folder.
TEST(IniFile, SaveFailsWithoutAPathOrAWritableFolder) {
  TempFolder folder;
  IniFile ini;
  ini.SetValue("S", "k", "v");
  EXPECT_FALSE(ini.Save(""));
  EXPECT_FALSE(ini.Save(folder / "no-such-folder/out.ini"));
  EXPECT_FALSE(ini.Save(folder.path()));
}

// A file that takes no bytes is a failed save, not an empty one.
TEST(IniFile, SaveFailsWhenTheBytesCannotBeWritten) {
  // /dev/full takes no bytes, so Save must report a failure. /dev/null takes them all, so a save
  // there succeeds even though it is no regular file.
  IniFile ini;
  ini.SetValue("S", "k", "v");
  EXPECT_FALSE(ini.Save("/dev/full"));
  EXPECT_TRUE(ini.Save("/dev/null"));
}

// Whatever a save writes reads back as the object held it, but for what the reading rules drop
// (spaces in keys and values, and entries that are then empty). A text that would not (it would
// add lines, keys or sections, or move entries into another section) is not written: the save
// fails with EINVAL and the old file stays byte for byte.
TEST(IniFile, SaveWritesOnlyWhatReadsBack) {
  struct Case {
    const char* what;
    std::vector<std::array<std::string, 3>> values;  // section, key, value
    // Whether both ReadsBack() and Save report true for these values.
    bool written;
    IniFile::Sections expected;  // what a load of the saved file holds
  };
  // Worked: "COM[2" has a single bracket and stays a value. "[SerialSet]" as a value reads as a
  // header of the same section, so nothing moves. "COM[2]" would read as a header "2", and "a]b[c"
  // as a header "c", each starting a new section on reload, so both are refused.
  const Case cases[] = {
      {"a carriage return inside and at the end of a value", {{"S", "k", "x\ry"}, {"S", "end", "v\r"}}, true,
       {{"S", {{"k", "x\ry"}, {"end", "v\r"}}}}},
      {"one bracket in a value, or both in a section name's own header",
       {{"SerialSet", "SPName", "COM[2"}, {"SerialSet", "Other", "a]b"}, {"SerialSet", "Same", "[SerialSet]"}}, true,
       {{"SerialSet", {{"SPName", "COM[2"}, {"Other", "a]b"}, {"Same", "[SerialSet]"}}}}},
      {"an opening bracket in a section name, equals signs in a value", {{"a[b", "k", "=v=w"}}, true,
       {{"a[b", {{"k", "=v=w"}}}}},
      {"spaces go, empty values and sections go", {{"S", "k", "a b c"}, {"S", "blank", " "}, {"", "k", "v"}}, true,
       {{"S", {{"k", "abc"}}}}},
      {"a pasted line break and more lines", {{"SerialSet", "SPName", "ttyS0\r\n[Zone]\r\nx=1"}}, false, {}},
      {"a line feed in a value", {{"S", "k", "a\nb=c"}}, false, {}},
      {"brackets in a value that name another section", {{"SerialSet", "SPName", "COM[2]"}}, false, {}},
      {"brackets the other way round", {{"SerialSet", "SPName", "a]b[c"}}, false, {}},
      {"an equals sign in a key", {{"S", "k=1", "v"}}, false, {}},
      {"a line feed in a key", {{"S", "a\nb", "v"}}, false, {}},
      {"a closing bracket in a section name", {{"a]b", "k", "v"}}, false, {}},
      {"a section name whose header is an entry", {{"x=y", "k", "v"}}, false, {}},
      {"a line feed in a section name", {{"a\nb", "k", "v"}}, false, {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const std::string path = folder / "out.ini";
    const std::string old = "[S]\r\nold=1\r\n";
    WriteFile(path, old);
    IniFile ini;
    for (const auto& [section, key, value] : c.values) ini.SetValue(section, key, value);
    // ReadsBack is checked on its own as well, so its answer and the save's own refusal must
    // agree.
    EXPECT_EQ(ini.ReadsBack(), c.written) << c.what;
    errno = 0;
    EXPECT_EQ(ini.Save(path), c.written) << c.what;
    // Only out.ini may remain: neither a refused save nor a written one may leave a temporary file
    // beside it.
    EXPECT_EQ(testing_support::Entries(folder.path()), std::set<std::string>{"out.ini"}) << c.what;
    if (!c.written) {
      // A refused save sets EINVAL and leaves the old file's bytes as they were.
      EXPECT_EQ(errno, EINVAL) << c.what;
      EXPECT_EQ(ReadFile(path), old) << c.what;
      continue;
    }
    IniFile again;
    ASSERT_TRUE(again.Load(path)) << c.what;
    EXPECT_EQ(again.sections(), c.expected) << c.what;
  }
}

struct SpacesCase {
  std::string in;
  std::string out;
};
void PrintTo(const SpacesCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.in); }

class RemoveSpacesCases : public ::testing::TestWithParam<SpacesCase> {};

// RemoveSpaces removes only ' ' (0x20); tab, CR, LF, VT, FF, bytes above 0x7F and NUL all stay.
TEST_P(RemoveSpacesCases, DropsOnlySpaceCharacters) { EXPECT_EQ(RemoveSpaces(GetParam().in), GetParam().out); }

// " \0 " loses both spaces and keeps the NUL, which shows that the text is handled by its length,
// not as a C string.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveSpacesCases,
                         ::testing::Values(SpacesCase{"", ""}, SpacesCase{"   ", ""}, SpacesCase{" a b  c ", "abc"},
                                           SpacesCase{"a\tb\r\n\v\f", "a\tb\r\n\v\f"},
                                           SpacesCase{"\xa1\xa1 x", "\xa1\xa1x"},
                                           SpacesCase{std::string(" \0 ", 3), std::string("\0", 1)}));

}  // namespace
