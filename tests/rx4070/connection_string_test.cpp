// The connection string, read by the real plug-in behind Kvlab_Create.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

// Starts each out-parameter at a value no expected result uses, so the checks can tell whether an
// export wrote to it.
constexpr int kUntouched = -12345;

// One connection string and the settings the device it makes should report and save.
struct Case {
  const char* text;
  Settings expected;  // connType 1 means a serial device
};

// Only the address and command port differ from the Settings defaults; connType stays 0, so the
// expected file still lists the default serial fields.
Settings Network(const std::string& ip, int cmdPort = 502) {
  Settings s;
  s.ip = ip;
  s.cmdPort = cmdPort;
  return s;
}

Settings Serial(int deviceInx, const std::string& spName = "COM8") {
  Settings s;
  s.connType = 1;
  s.deviceInx = deviceInx;
  s.spName = spName;
  return s;
}

// Takes the settings by value, so it can wrap the result of Network or Serial and return the
// changed copy.
Settings WithLine(Settings s, int baudRate, char parity, int stopBits) {
  s.baudRate = baudRate;
  s.parity = parity;
  s.stopBits = stopBits;
  return s;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // The typical texts.
      {"RX4070,192.168.1.126,502", Network("192.168.1.126")},
      {"RX4070,1,COM8,9600,N,1", Serial(1)},
      {"RX4070", Network("192.168.1.126")},
      {"rx4070,127.0.0.1,1502", Network("127.0.0.1", 1502)},
      // Field 1 decides the mode: anything that is not an IPv4 address is a slave id.
      {"RX4070,192.168.1.256,502", Serial(192, "502")},
      {"RX4070,192.168.01.126", Serial(192)},
      {"RX4070,1.2.3.4.", Network("1.2.3.4.")},
      {"RX4070,1.2.3.4..", Serial(1)},
      {"RX4070,1..2.3", Serial(1)},
      {"RX4070,1.2.3", Serial(1)},
      {"RX4070,0.0.0.0,502", Network("0.0.0.0")},
      {"RX4070,255.255.255.255,502", Network("255.255.255.255")},
      {"RX4070,1234.1.1.1", Serial(1)},
      {"RX4070,a.b.c.d", Serial(1)},
      {"RX4070, 192.168.1.126", Serial(192)},
      {"RX4070,192.168.1.126 ,502", Serial(192, "502")},
      {"RX4070,", Serial(1)},
      {"RX4070,,502", Serial(1, "502")},
      // Slave id bounds.
      {"RX4070,3,COM8,19200,E,2", WithLine(Serial(3), 19200, 'E', 2)},
      {"RX4070,0,COM8", Serial(1)},
      {"RX4070,255,COM8", Serial(255)},
      {"RX4070,256,COM8", Serial(1)},
      {"RX4070,-5,COM8", Serial(1)},
      {"RX4070,+7,COM8", Serial(7)},
      {"RX4070,7x,COM8", Serial(7)},
      // Command port bounds: 0 and 65535 are refused.
      {"RX4070,192.168.1.126,0", Network("192.168.1.126")},
      {"RX4070,192.168.1.126,1", Network("192.168.1.126", 1)},
      {"RX4070,192.168.1.126,65534", Network("192.168.1.126", 65534)},
      {"RX4070,192.168.1.126,65535", Network("192.168.1.126")},
      {"RX4070,192.168.1.126,99999999999", Network("192.168.1.126")},
      {"RX4070,192.168.1.126, 503", Network("192.168.1.126", 503)},
      {"RX4070,192.168.1.126,x", Network("192.168.1.126")},
      // Empty and extra fields.
      {"RX4070,1,,9600", Serial(1, "")},
      {"RX4070,192.168.1.126,502,,,", WithLine(Network("192.168.1.126"), 0, 'N', 0)},
      {"RX4070,192.168.1.126,502,9600,N,1,extra", Network("192.168.1.126")},
      {"RX4070,192.168.1.126,502,19200,Even,2", WithLine(Network("192.168.1.126"), 19200, 'E', 2)},
      {"RX4070,192.168.1.126,502,99999999999", WithLine(Network("192.168.1.126"), 2147483647, 'N', 1)},
      {"RX4070,2,COM 3,-1,o,-2", WithLine(Serial(2, "COM 3"), -1, 'o', -2)},
  };
  return cases;
}

// For each case, the test builds the device through Kvlab_Create, reads what the exports and the
// object report, then saves the settings file and compares it byte for byte with the expected
// text.
TEST(ConnectionString, EveryFieldRuleThroughTheExports) {
  TempFolder folder;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.text);
    Device device(c.text);
    ASSERT_EQ(device.result(), Success);
    EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);

    int inx = kUntouched;
    EXPECT_EQ(Kvlab_GetDeviceInx(device.handle(), &inx), Success);
    EXPECT_EQ(inx, c.expected.deviceInx);

    // The RX4070 does not answer the command-port query; the port shows in its settings file.
    int port = kUntouched;
    // The call fails with NotSupported and leaves port at kUntouched; the command port is checked
    // only through the saved file at the end of the loop.
    EXPECT_EQ(Kvlab_GetCmdPort(device.handle(), &port), NotSupported);
    EXPECT_EQ(port, kUntouched);

    // The handle dereferences to the driver's object, which reaches the port name and connection
    // type that have no export.
    EXPECT_EQ(device->GetSerialPortName(), c.expected.spName);
    EXPECT_EQ(device->GetConnType(), c.expected.connType);

    // Every case saves to the same path, so the whole-text comparison also shows that each save
    // replaces the previous case's file.
    const std::string saved = (folder / "device.ini");
    ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), saved.c_str()), Success);
    EXPECT_EQ(ReadFile(saved), SettingsFileText(c.expected));
  }
}

// The settings-file path of a device made from a connection string is formed from the product
// and the IP address, in the driver folder.
TEST(ConnectionString, SettingsPathNamesProductAndAddress) {
  const struct {
    const char* text;
    const char* file;
  } cases[] = {
      {"RX4070,127.0.0.21,502", "rx4070_127.0.0.21.ini"},
      {"rx4070,127.0.0.22", "rx4070_127.0.0.22.ini"},
      {"RX4070,127.0.0.23.", "rx4070_127.0.0.23..ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected name is the lower-case product, an underscore, the IP exactly as written and
    // ".ini". The trailing dot of "127.0.0.23." therefore gives "..ini".
    const std::string path = DriverDir() + c.file;
    // Removes any leftover first, so FileExists can only pass if this save wrote the file.
    std::remove(path.c_str());
    {
      // The inner scope deletes the device before the check, so the file must already be on disk
      // once the save returns.
      Device device(c.text);
      ASSERT_EQ(device.result(), Success);
      // A null path makes the device save to the settings path it formed itself.
      ASSERT_EQ(Kvlab_SaveDeviceSet(device.handle(), nullptr), Success);
    }
    EXPECT_TRUE(FileExists(path));
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace rx4070test
