/*
 * Checks ResolveDriverPath, which turns a device text into a driver folder and a driver file name.
 * A plain text gives GetDriverDir as the folder, and its part before the first comma, lower-cased,
 * followed by "dev.so" as the file. A text holding ".ini" is a settings path instead: its folder
 * becomes the driver folder, and the product comes from ProductName in its [DeviceDecription]
 * section. The parameterised suites cover product spellings, settings contents, and how the
 * settings path is written.
 */
#include "common/driver_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/folders.h"
#include "test_support.h"

namespace {

using testing_support::TempFolder;
using testing_support::WriteFile;

// The driver folder is the program folder with "kvdevice/" appended, and it ends in a separator.
TEST(Folders, ProgramFolderAndDriverFolderFollowTheRunningProgram) {
  EXPECT_EQ(GetExeDir(), testing_support::ProgramFolder());
  EXPECT_EQ(GetDriverDir(), testing_support::ProgramFolder() + "kvdevice/");
}

struct ProductCase {
  std::string name;
  std::string file;
};
// Prints only the input text, so a failing case is labelled by what was resolved.
void PrintTo(const ProductCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }

class ResolveProduct : public ::testing::TestWithParam<ProductCase> {};

// The outputs start as "unset", so a resolve that never writes them fails the comparison.
TEST_P(ResolveProduct, GivesTheDriverFolderAndTheLowerCasedProduct) {
  std::string folder = "unset";
  std::string file = "unset";
  EXPECT_EQ(ResolveDriverPath(GetParam().name, folder, file), Success);
  EXPECT_EQ(folder, GetDriverDir());
  EXPECT_EQ(file, GetParam().file);
}

// Worked examples: "Rx4070,COM3,9600" keeps "Rx4070", lowers it, and appends "dev.so" to give
// "rx4070dev.so". Spaces around the product stay, and an empty product gives just "dev.so". Only A
// to Z are lowered, so "@", "[", "`", "{" and bytes above 0x7F pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveProduct,
    ::testing::Values(ProductCase{"RX4070,192.168.1.126,502", "rx4070dev.so"}, ProductCase{"rx4070", "rx4070dev.so"},
                      ProductCase{"Rx4070,COM3,9600", "rx4070dev.so"}, ProductCase{"", "dev.so"},
                      ProductCase{",192.168.1.126", "dev.so"}, ProductCase{" RX4070 ,1", " rx4070 dev.so"},
                      ProductCase{"\xc9\xE8\xB1\xB8", "\xc9\xe8\xb1\xb8" "dev.so"},
                      ProductCase{"AZ@[`az{", "az@[`az{dev.so"},
                      // Only ".ini" in lower case marks a settings file.
                      ProductCase{"/tmp/Dev.INI", "/tmp/dev.inidev.so"},
                      ProductCase{"RX4070.INI,5", "rx4070.inidev.so"}, ProductCase{"a.Ini", "a.inidev.so"}));

// A settings file in a folder of its own: the driver is taken from that folder, named by the
// file's "ProductName".
struct SettingsCase {
  const char* what;
  std::string content;
  std::string file;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.what; }

class ResolveSettings : public ::testing::TestWithParam<SettingsCase> {};

// The file is named "rx4070_192.ini", but its name never becomes the product: the expected file
// comes from the content or its default.
TEST_P(ResolveSettings, GivesTheFilesFolderAndItsProduct) {
  TempFolder temp;
  const std::string path = temp / "rx4070_192.ini";
  WriteFile(path, GetParam().content);
  std::string folder;
  std::string file;
  EXPECT_EQ(ResolveDriverPath(path, folder, file), Success);
  // The folder of a settings file is its own folder plus "/", not GetDriverDir.
  EXPECT_EQ(folder, temp.path() + "/");
  EXPECT_EQ(file, GetParam().file);
}

// A ProductName that is missing, empty, in another section, or under a differently cased header
// gives the default "rx3150". Unlike IniFile::Load, which only drops spaces, the resolve also
// drops tabs, vertical tabs, form feeds and carriage returns, so "R X\t40\v7\f0\r" becomes
// "rx4070". A value of only a tab therefore becomes empty and gives "dev.so" rather than the
// default. A comma in a settings product stays in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveSettings,
    ::testing::Values(
        SettingsCase{"plain", "[DeviceDecription]\r\nProductName=RX4070\r\nDeviceInx=1\r\n", "rx4070dev.so"},
        SettingsCase{"tabs and spaces inside", "[DeviceDecription]\nProductName = R X\t40\v7\f0\r\r\n", "rx4070dev.so"},
        SettingsCase{"no product", "[DeviceDecription]\nDeviceInx=1\n", "rx3150dev.so"},
        SettingsCase{"empty product", "[DeviceDecription]\nProductName=\n", "rx3150dev.so"},
        SettingsCase{"product of only white space", "[DeviceDecription]\nProductName=\t\n", "dev.so"},
        SettingsCase{"product in another section", "[Other]\nProductName=abc\n", "rx3150dev.so"},
        SettingsCase{"section name is case-sensitive", "[devicedecription]\nProductName=abc\n", "rx3150dev.so"},
        SettingsCase{"empty file", "", "rx3150dev.so"},
        SettingsCase{"a comma stays in the product", "[DeviceDecription]\nProductName=Ab,C\n", "ab,cdev.so"}));

// Where the settings file lies and how its path is spelled; paths relative to a temporary folder.
struct LocatedCase {
  const char* what;
  std::string file;
  std::string name;  // given as temp + "/" + name, or as it stands when relative
  bool relative;     // resolved from inside the temporary folder
  // The expected driver folder, relative to the temporary folder and ending in "/".
  std::string folder;
};
void PrintTo(const LocatedCase& c, std::ostream* out) { *out << c.what; }

class ResolveLocated : public ::testing::TestWithParam<LocatedCase> {};

TEST_P(ResolveLocated, TakesTheFolderOfTheFileItNames) {
  const LocatedCase& c = GetParam();
  TempFolder temp;
  // Creates the folder part of c.file first; for "sub/dev.ini" that is temp/sub.
  testing_support::MakeFolder(temp / c.file.substr(0, c.file.rfind('/')));
  WriteFile(temp / c.file, "[DeviceDecription]\nProductName=Local\n");
  // Relative names are resolved from inside temp, so "./sub/../sub/dev.ini" and "sub//dev.ini"
  // must fold to the same "sub/" as the plain spelling.
  testing_support::CurrentFolder inside(temp.path());
  std::string folder;
  std::string file;
  // The "other" folder is never created, so "other/.././sub/dev.ini" has to be folded as text.
  EXPECT_EQ(ResolveDriverPath(c.relative ? c.name : temp / c.name, folder, file), Success);
  EXPECT_EQ(folder, temp / c.folder);
  EXPECT_EQ(file, "localdev.so");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveLocated,
    ::testing::Values(LocatedCase{"relative", "sub/dev.ini", "sub/dev.ini", true, "sub/"},
                      LocatedCase{"relative with dots", "sub/dev.ini", "./sub/../sub/dev.ini", true, "sub/"},
                      LocatedCase{"relative with a doubled separator", "sub/dev.ini", "sub//dev.ini", true, "sub/"},
                      LocatedCase{"absolute, folded", "sub/dev.ini", "other/.././sub/dev.ini", false, "sub/"},
                      // Any text holding ".ini" is a settings path, whatever the file is called.
                      LocatedCase{"\".ini\" only in the folder", "conf.ini.d/device.cfg", "conf.ini.d/device.cfg",
                                  false, "conf.ini.d/"}));

// Four unreadable settings paths: a missing file, a folder named like a settings file, a relative
// name with a comma, and a file in a missing folder. Each returns IniFileError and leaves both
// outputs exactly as the caller set them.
TEST(ResolveDriverPath, UnreadableSettingsPathLeavesTheOutputsUnchanged) {
  TempFolder temp;
  testing_support::MakeFolder(temp / "folder.ini");
  for (const std::string& name : {temp / "missing.ini", temp / "folder.ini", std::string("missing.ini,1"),
                                 temp / "no-such-folder/dev.ini"}) {
    std::string folder = "kept folder";
    std::string file = "kept file";
    EXPECT_EQ(ResolveDriverPath(name, folder, file), IniFileError) << name;
    EXPECT_EQ(folder, "kept folder") << name;
    EXPECT_EQ(file, "kept file") << name;
  }
}

// Without a current folder a relative settings path has no full path: no file is read, and the
// driver is named from the empty text.
TEST(ResolveDriverPath, RelativeSettingsPathWithoutACurrentFolder) {
  TempFolder temp;
  testing_support::MakeFolder(temp / "gone");
  WriteFile(temp / "gone/dev.ini", "[DeviceDecription]\nProductName=Local\n");
  testing_support::CurrentFolder inside(temp / "gone");
  // Removing the folder while inside it leaves the process in a current folder that has no path.
  std::filesystem::remove_all(temp / "gone");
  std::string folder;
  std::string file;
  EXPECT_EQ(ResolveDriverPath("dev.ini", folder, file), Success);
  EXPECT_EQ(folder, GetDriverDir());
  EXPECT_EQ(file, "dev.so");
}

}  // namespace
