// What KvDevice's constructor leaves behind, before any driver class continues, and its
// SaveDeviceSet.
#include <gtest/gtest.h>

#include <string>

#include "common/folders.h"
#include "kvdevice/kv_device.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Opens the base class's fields to the test.
class ProbeDevice : public KvDevice {
 public:
  using KvDevice::KvDevice;
  using KvDevice::DeviceInx;
  using KvDevice::DriverFolder;
  using KvDevice::IniData;
  using KvDevice::IniPath;
  using KvDevice::NamedByProduct;
};

// deviceInx is the index that the constructor should parse from the connection string.
struct ProductCase {
  std::string name;
  int deviceInx;
  std::string iniFile;  // in the driver folder
};
// GoogleTest uses this to name each case by its connection string, shown quoted.
void PrintTo(const ProductCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.name); }

class KvDeviceByProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(KvDeviceByProduct, TakesProductAndIndexFromTheConnectionString) {
  const ProductCase& c = GetParam();
  ProbeDevice device(c.name);
  EXPECT_EQ(device.GetErrorCode(), Success);
  EXPECT_TRUE(device.NamedByProduct);
  EXPECT_EQ(device.DriverFolder, GetDriverDir());
  EXPECT_EQ(device.DeviceInx, c.deviceInx);
  EXPECT_EQ(device.IniPath, GetDriverDir() + c.iniFile);
  // The product is the file name up to its last underscore. "rx4070_192.ini" gives "rx4070", and
  // "rx4070.ini_5.ini" gives "rx4070.ini".
  const std::string product = c.iniFile.substr(0, c.iniFile.rfind('_'));
  // From a connection string, the settings hold only the product name, in lower case, with no
  // DeviceInx yet. The empty path shows that no file was loaded.
  EXPECT_EQ(device.IniData.sections(), (IniFile::Sections{{"DeviceDecription", {{"ProductName", product}}}}));
  EXPECT_EQ(device.IniData.path(), "");
  // The settings file is not touched.
  EXPECT_FALSE(testing_support::FileExists(device.IniPath));
}

// The index is the number at the start of the text after the first comma, or 0 without one. "+3x"
// gives 3 and " 7" gives 7. Values past the int range are clamped, so 99999999999 becomes
// 2147483647. The lower bound is written as -2147483647 - 1 because 2147483648 does not fit in an
// int literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvDeviceByProduct,
    ::testing::Values(ProductCase{"RX4070,192.168.1.126,502", 192, "rx4070_192.ini"},
                      ProductCase{"RX4070", 0, "rx4070_0.ini"}, ProductCase{"RX4070,x", 0, "rx4070_0.ini"},
                      ProductCase{"RX4070, 7,COM3", 7, "rx4070_7.ini"}, ProductCase{"RX4070,-12", -12, "rx4070_-12.ini"},
                      ProductCase{"RX4070,+3x", 3, "rx4070_3.ini"}, ProductCase{"RX4070,", 0, "rx4070_0.ini"},
                      ProductCase{"Rx4070,COM8,9600,8,N,1", 0, "rx4070_0.ini"},
                      ProductCase{"RX4070,99999999999", 2147483647, "rx4070_2147483647.ini"},
                      ProductCase{"RX4070,-99999999999", -2147483647 - 1, "rx4070_-2147483648.ini"},
                      // ".INI" in upper case is no settings file.
                      ProductCase{"RX4070.INI,5", 5, "rx4070.ini_5.ini"}));

// A missing settings file sets IniFileError but keeps the given path, with index 0 and empty
// settings.
TEST(KvDeviceBySettings, MissingFileLeavesIniFileErrorAndNothingElse) {
  TempFolder temp;
  const std::string path = temp / "rx4070_192.ini";
  ProbeDevice device(path);
  EXPECT_EQ(device.GetErrorCode(), IniFileError);
  EXPECT_FALSE(device.NamedByProduct);
  EXPECT_EQ(device.IniPath, path);
  EXPECT_EQ(device.DeviceInx, 0);
  EXPECT_TRUE(device.IniData.sections().empty());
}

struct SettingsCase {
  const char* what;
  std::string content;
  KvError lastError;
  int deviceInx;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.what; }

class KvDeviceBySettings : public ::testing::TestWithParam<SettingsCase> {};

// Each case writes the file, builds the device from it and compares the result with a separate
// IniFile load of the same file.
TEST_P(KvDeviceBySettings, ReadsTheFileIntoItsSettings) {
  const SettingsCase& c = GetParam();
  TempFolder temp;
  const std::string path = temp / "dev.ini";
  WriteFile(path, c.content);
  ProbeDevice device(path);
  EXPECT_EQ(device.GetErrorCode(), c.lastError);
  EXPECT_EQ(device.DeviceInx, c.deviceInx);
  EXPECT_FALSE(device.NamedByProduct);
  EXPECT_EQ(device.IniPath, path);
  // DriverFolder is the folder that holds the settings file, with a trailing slash.
  EXPECT_EQ(device.DriverFolder, temp.path() + "/");
  IniFile expected;
  ASSERT_TRUE(expected.Load(path));
  EXPECT_EQ(device.IniData.sections(), expected.sections());
  // The constructor only reads the file, so its bytes stay as they were written.
  EXPECT_EQ(ReadFile(path), c.content);
}

// The index needs ProductName inside DeviceDecription. Without a non-empty product, the error is
// NoProductName and the index stays 0, even when DeviceInx is present. "12abc" is read as 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvDeviceBySettings,
    ::testing::Values(
        SettingsCase{"product and index", "[DeviceDecription]\r\nProductName=RX4070\r\nDeviceInx=5\r\n[NetSet]\r\nIP=1\r\n",
                     Success, 5},
        SettingsCase{"product without index", "[DeviceDecription]\nProductName=RX4070\n", Success, 0},
        SettingsCase{"index read like a number at the start", "[DeviceDecription]\nProductName=a\nDeviceInx=12abc\n",
                     Success, 12},
        SettingsCase{"index without product", "[DeviceDecription]\nDeviceInx=9\n", NoProductName, 0},
        SettingsCase{"empty product", "[DeviceDecription]\nProductName=\nDeviceInx=9\n", NoProductName, 0},
        SettingsCase{"product in another section", "[Other]\nProductName=RX4070\nDeviceInx=9\n", NoProductName, 0},
        SettingsCase{"empty file", "", NoProductName, 0}));

TEST(KvDeviceBySettings, RelativePathIsKeptAsGiven) {
  TempFolder temp;
  WriteFile(temp / "dev.ini", "[DeviceDecription]\nProductName=RX4070\nDeviceInx=2\n");
  // The working folder is switched for this scope so that "./dev.ini" resolves inside temp.
  // IniPath keeps the relative text, while DriverFolder comes out as temp's full path.
  testing_support::CurrentFolder inside(temp.path());
  ProbeDevice device("./dev.ini");
  EXPECT_EQ(device.GetErrorCode(), Success);
  EXPECT_EQ(device.IniPath, "./dev.ini");
  EXPECT_EQ(device.DriverFolder, temp.path() + "/");
  EXPECT_EQ(device.DeviceInx, 2);
}

TEST(KvDeviceSave, EmptyPathWritesTheSettingsFileWithTheIndex) {
  TempFolder temp;
  const std::string path = temp / "dev.ini";
  // The saved file uses CRLF line ends and drops the spaces around '='. It writes the index back
  // from DeviceInx as 7, not 07, and lists DeviceInx before ProductName.
  WriteFile(path, "[DeviceDecription]\nProductName = RX4070\nDeviceInx=07\n[NetSet]\nIP=192.168.1.126\n");
  ProbeDevice device(path);
  ASSERT_EQ(device.GetErrorCode(), Success);
  EXPECT_EQ(device.SaveDeviceSet(""), Success);
  EXPECT_EQ(ReadFile(path),
            "[DeviceDecription]\r\nDeviceInx=7\r\nProductName=RX4070\r\n"
            "[NetSet]\r\nIP=192.168.1.126\r\n");
}

// A given path receives the settings, with DeviceInx=192 added, but IniPath is not changed to it,
// and the driver-folder file is still not created.
TEST(KvDeviceSave, GivenPathIsWrittenAndIniPathStays) {
  TempFolder temp;
  ProbeDevice device("RX4070,192.168.1.126,502");
  const std::string target = temp / "elsewhere.ini";
  EXPECT_EQ(device.SaveDeviceSet(target), Success);
  EXPECT_EQ(ReadFile(target), "[DeviceDecription]\r\nDeviceInx=192\r\nProductName=rx4070\r\n");
  EXPECT_EQ(device.IniPath, GetDriverDir() + "rx4070_192.ini");
  EXPECT_FALSE(testing_support::FileExists(device.IniPath));
}

// SaveDeviceSet puts the index into IniData before writing, so the value stays even when the write
// fails.
TEST(KvDeviceSave, UnwritablePathGivesIniFileErrorAndKeepsTheSetValue) {
  TempFolder temp;
  ProbeDevice device("RX4070,3");
  EXPECT_EQ(device.SaveDeviceSet(temp / "no-such-folder/dev.ini"), IniFileError);
  EXPECT_EQ(device.IniData.GetValue("DeviceDecription", "DeviceInx", ""), "3");
}

// An empty path saves to IniPath, so a device whose file was missing creates it, holding only the
// index.
TEST(KvDeviceSave, EmptyPathOfADeviceWhoseFileIsMissingCreatesIt) {
  TempFolder temp;
  const std::string path = temp / "new.ini";
  ProbeDevice device(path);
  ASSERT_EQ(device.GetErrorCode(), IniFileError);
  EXPECT_EQ(device.SaveDeviceSet(""), Success);
  EXPECT_EQ(ReadFile(path), "[DeviceDecription]\r\nDeviceInx=0\r\n");
}

}  // namespace
