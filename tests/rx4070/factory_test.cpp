// The plug-in's factory and the device object's own small operations.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "fault_injection.h"
#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

// A non-null address that is only ever compared. If an out-parameter still holds it after a call,
// the call left that parameter unwritten.
KvlabDevice* const kSentinel = reinterpret_cast<KvlabDevice*>(0x1234);

// Both a bare product and a full connection string in lower case count one device.
TEST(Factory, DriverServesOneDevicePerProduct) {
  EXPECT_EQ(Kvlab_GetDeviceCount("RX4070"), 1);
  EXPECT_EQ(Kvlab_GetDeviceCount("rx4070,1,COM8,9600,N,1"), 1);
}

// With no fields, the device is a network device (type 0) with an empty serial port name and index
// 1.
TEST(Factory, BareProductIsAnUnconnectedNetworkDevice) {
  Device device("RX4070");
  ASSERT_EQ(device.result(), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  EXPECT_EQ(device->GetConnType(), 0);
  EXPECT_EQ(device->GetSerialPortName(), "");
  int inx = 0;
  EXPECT_EQ(Kvlab_GetDeviceInx(device.handle(), &inx), Success);
  EXPECT_EQ(inx, 1);
  // The channel counts hold whether or not the device is connected.
  EXPECT_EQ(Kvlab_DiGetChMaxCount(device.handle()), 40);
  EXPECT_EQ(Kvlab_DoGetChMaxCount(device.handle()), 40);
}

// Two calls with identical text must still return distinct handles.
TEST(Factory, EveryCallBuildsAnIndependentDevice) {
  Device first("RX4070,3,COM8");
  Device second("RX4070,3,COM8");
  ASSERT_EQ(first.result(), Success);
  ASSERT_EQ(second.result(), Success);
  EXPECT_NE(first.handle(), second.handle());
}

// Either null argument is refused with InvalidArgument, both by the raw factory and by
// Kvlab_Create, and the out-pointer keeps the sentinel.
TEST(Factory, NullArgumentsBuildNothing) {
  const KvDriverFactory factory = DriverFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory("RX4070", nullptr), InvalidArgument);
  KvDeviceI* device = kSentinel;
  EXPECT_EQ(factory(nullptr, &device), InvalidArgument);
  EXPECT_EQ(device, kSentinel);

  KvlabDevice* handle = kSentinel;
  EXPECT_EQ(Kvlab_Create("RX4070", nullptr), InvalidArgument);
  EXPECT_EQ(Kvlab_Create(nullptr, &handle), InvalidArgument);
  EXPECT_EQ(handle, kSentinel);
}

// A settings path whose file cannot be read makes no device, whether kvlab reads it first or
// the factory is called directly: a device of default settings would write them over the file
// at its next save. Nothing is written: a missing file stays missing, a folder stays a folder.
TEST(Factory, UnreadableSettingsPathGivesNoDevice) {
  TempFolder folder;
  // A directory named like a settings file, so the read fails on a path that exists.
  testing_support::MakeFolder(folder / "folder.ini");
  for (const std::string& path : {folder / "missing.ini", folder / "folder.ini"}) {
    SCOPED_TRACE(path);
    KvlabDevice* handle = kSentinel;
    EXPECT_EQ(Kvlab_Create(path.c_str(), &handle), IniFileError);
    EXPECT_EQ(handle, kSentinel);

    KvDeviceI* device = kSentinel;
    EXPECT_EQ(DriverFactory()(path.c_str(), &device), IniFileError);
    EXPECT_EQ(device, kSentinel);
  }
  // Only the directory made above is left, so neither call created "missing.ini" or anything else.
  EXPECT_EQ(testing_support::Entries(folder.path()), std::set<std::string>{"folder.ini"});
  EXPECT_TRUE(testing_support::Entries(folder / "folder.ini").empty());
}

// A file lacking ProductName still builds a device, which takes index 5 from the file. The factory
// made it, so it is freed through Delete rather than Kvlab_Delete.
TEST(Factory, SettingsFileWithoutProductNameStillGivesACleanDevice) {
  TempFolder folder;
  const std::string path = (folder / "anonymous.ini");
  WriteFile(path, "[DeviceDecription]\nDeviceInx=5\n");
  KvDeviceI* device = nullptr;
  ASSERT_EQ(DriverFactory()(path.c_str(), &device), Success);
  EXPECT_EQ(device->GetErrorCode(), Success);
  int inx = 0;
  EXPECT_EQ(device->GetDeviceInx(&inx), Success);
  EXPECT_EQ(inx, 5);
  device->Delete();
}

// Every allocation the factory makes is failed in turn: each failure gives 0x80000007, writes
// no device and leaves nothing behind (the leak checker of the sanitizer build watches that).
TEST(Factory, AllocationFailureAtEveryStepIsReported) {
  const KvDriverFactory factory = DriverFactory();
  ASSERT_NE(factory, nullptr);
  DriverFolderFile file("allocation");
  // The file holds a product name, an address and an extra section, so the file path is also run
  // through every allocation the factory makes while reading it.
  WriteFile(file.path(), "[DeviceDecription]\nProductName=rx4070\n[NetSet]\nIP=127.0.0.9\n[Extra]\nkey=value\n");

  for (const std::string& text : {std::string("RX4070,1,COM8,9600,N,1"), file.path()}) {
    SCOPED_TRACE(text);
    long failures = 0;
    bool built = false;
    // n names the allocation to fail, counted from FailAllocation. Raising n moves the failure
    // later until a run makes fewer allocations than n+1. Example: a factory making 5 allocations
    // fails for n = 0 to 4 and builds at n = 5, ending the loop.
    for (long n = 0; n < 10000 && !built; ++n) {
      KvDeviceI* device = kSentinel;
      fault::FailAllocation(n);
      const uint32_t result = factory(text.c_str(), &device);
      // Disarms before any assertion, because the assertions allocate too and would otherwise use
      // up the countdown.
      const bool failed = fault::Disarm();
      if (failed) {
        ++failures;
        ASSERT_EQ(result, NoMemory) << "allocation " << n;
        ASSERT_EQ(device, kSentinel) << "allocation " << n;
      } else {
        ASSERT_EQ(result, Success);
        device->Delete();
        built = true;
      }
    }
    EXPECT_TRUE(built);
    // More than 3 failures means at least four distinct allocations were each failed and handled.
    EXPECT_GT(failures, 3);
  }
}

TEST(Factory, AllocationFailureThroughKvlabLeavesTheHandle) {
  // Loads the plug-in before the loop, so allocations made while loading are not among those
  // failed.
  ASSERT_EQ(Kvlab_GetDeviceCount("RX4070"), 1);
  bool built = false;
  for (long n = 0; n < 10000 && !built; ++n) {
    KvlabDevice* handle = kSentinel;
    fault::FailAllocation(n);
    const KvError result = Kvlab_Create("RX4070,127.0.0.1,502", &handle);
    if (fault::Disarm()) {
      ASSERT_EQ(result, NoMemory) << "allocation " << n;
      ASSERT_EQ(handle, kSentinel) << "allocation " << n;
    } else {
      ASSERT_EQ(result, Success);
      Kvlab_Delete(handle);
      built = true;
    }
  }
  EXPECT_TRUE(built);
}

// A UDP socket and a TCP listener on one loopback port: whatever the driver sent to the port
// would be waiting in one of them.
class LoopbackPort {
 public:
  // Up to 20 attempts; port_ stays 0 if none gets both sockets on one port, which the test checks
  // before use.
  LoopbackPort() {
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) Open();
  }
  ~LoopbackPort() {
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
  }
  int port() const { return port_; }
  // A non-blocking read of one byte. Only "would block" means nothing is waiting; a datagram read
  // or any other error counts as something sent.
  bool DatagramWaiting() const {
    char byte;
    return recv(udp_, &byte, 1, MSG_DONTWAIT) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
  // The listener is non-blocking, so accept4 returns at once. A connection it takes is closed
  // immediately, and only "would block" counts as nothing waiting.
  bool ConnectionWaiting() const {
    const int fd = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  void Open() {
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address has port 0, so the kernel picks a free UDP port, and getsockname writes that
    // number back into the address.
    if (bind(udp_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(udp_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(udp_);
      udp_ = -1;
      return;
    }
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Binds TCP to the port UDP was given. That number may already be taken for TCP, which is why
    // the constructor retries.
    if (bind(tcp_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(tcp_, 4) != 0) {
      close(tcp_);
      close(udp_);
      tcp_ = udp_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  // -1 marks a socket that is not open; port_ is set only after both sockets are bound.
  int udp_ = -1;
  int tcp_ = -1;
  int port_ = 0;
};

TEST(Factory, CreateAndDeleteSendNothingAndOpenNothing) {
  LoopbackPort module;
  ASSERT_NE(module.port(), 0);
  const std::string text = "RX4070,127.0.0.1," + std::to_string(module.port());
  ASSERT_EQ(Kvlab_GetDeviceCount("RX4070"), 1);  // the plug-in is loaded before counting

  // Counted after the plug-in is loaded, so the comparisons see only what creating and deleting a
  // device changes.
  const int fds = CountOpenFds();
  const int threads = CountThreads();
  {
    Device device(text);
    ASSERT_EQ(device.result(), Success);
    EXPECT_EQ(CountOpenFds(), fds);
    EXPECT_EQ(CountThreads(), threads);
  }
  // Counting devices with the full connection string must not open anything either.
  EXPECT_EQ(Kvlab_GetDeviceCount(text.c_str()), 1);
  EXPECT_EQ(CountOpenFds(), fds);
  EXPECT_EQ(CountThreads(), threads);
  EXPECT_FALSE(module.DatagramWaiting());
  EXPECT_FALSE(module.ConnectionWaiting());
}

TEST(DeviceObject, VersionTextIsFollowedByZeros) {
  Device device("RX4070");
  char text[64];
  // Filling the buffer with 0x5A shows that every byte after the version text is set to zero, out
  // to all 64 bytes, to match the zero-filled expected array.
  std::memset(text, 0x5A, sizeof text);
  ASSERT_EQ(Kvlab_GetDevDllVersion(device.handle(), text), Success);
  char expected[64] = "25.07.06.1014";
  EXPECT_EQ(0, std::memcmp(text, expected, sizeof text));
  // Through the object, a null buffer gives NoMemory rather than InvalidArgument.
  EXPECT_EQ(device->GetDevDllVersion(nullptr), NoMemory);
}

TEST(DeviceObject, IniProductNameIsAlwaysTest) {
  DriverFolderFile file("product_name");
  WriteFile(file.path(), "[DeviceDecription]\nProductName=rx4070\n");
  for (const std::string& text : {std::string("RX4070,1,COM8"), std::string("RX4070"), file.path()}) {
    SCOPED_TRACE(text);
    Device device(text);
    ASSERT_EQ(device.result(), Success);
    unsigned char bytes[12];
    // With the buffer pre-filled, the expected bytes show the call writes "TEST", a terminator,
    // and a zero at offset 8, leaving offsets 5 to 7 and 9 to 11 as filled. This holds whatever
    // product the text or file names.
    std::memset(bytes, 0xA5, sizeof bytes);
    ASSERT_EQ(Kvlab_GetIniProductName(device.handle(), reinterpret_cast<char*>(bytes)), Success);
    const unsigned char expected[12] = {'T', 'E', 'S', 'T', 0, 0xA5, 0xA5, 0xA5, 0, 0xA5, 0xA5, 0xA5};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
    EXPECT_EQ(Kvlab_GetIniProductName(device.handle(), nullptr), InvalidArgument);
  }
}

TEST(DeviceObject, DeviceIndexRefusesANullPointer) {
  Device device("RX4070,9,COM8");
  EXPECT_EQ(Kvlab_GetDeviceInx(device.handle(), nullptr), InvalidArgument);
  // Both the export and the object refuse a null pointer; a valid pointer then receives 9 from the
  // text.
  EXPECT_EQ(device->GetDeviceInx(nullptr), InvalidArgument);
  int inx = 0;
  EXPECT_EQ(device->GetDeviceInx(&inx), Success);
  EXPECT_EQ(inx, 9);
}

}  // namespace
}  // namespace rx4070test
