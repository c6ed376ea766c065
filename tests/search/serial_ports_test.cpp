// Serial port probing and the two port exports, on a test folder of fake device nodes and
// pseudo-terminals named by KVLAB_SERIAL_DEV_DIR.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvlab/kvlab.h"
#include "test_support.h"

namespace {

constexpr size_t kTextBuffer = 256;
constexpr uid_t kNobody = 65534;

// A fresh folder that the probe is pointed at, open to every user.
class PortFolder {
 public:
  PortFolder() { chmod(folder_.path().c_str(), 0755); }

  std::string Path(const std::string& name) const { return folder_ / name; }
  const std::string& Folder() const { return folder_.path(); }

  void File(const std::string& name, mode_t mode = 0666) const {
    testing_support::WriteFile(Path(name), "");
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  void Folder(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }
  void Link(const std::string& name, const std::string& target) const {
    ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
  }

 private:
  testing_support::TempFolder folder_;
  testing_support::EnvironmentVariable probed_{"KVLAB_SERIAL_DEV_DIR", folder_.path().c_str()};
};

// A pseudo-terminal pair; the slave side is the port under test.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slaveName_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return !slaveName_.empty(); }
  const std::string& SlaveName() const { return slaveName_; }

  // Holds the slave open in exclusive mode: opens by anyone without CAP_SYS_ADMIN fail with EBUSY.
  bool HoldExclusive() {
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return slave_ >= 0 && ioctl(slave_, TIOCEXCL) == 0 && chmod(slaveName_.c_str(), 0666) == 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

std::vector<std::string> ListedPorts() {
  std::vector<std::string> ports;
  const int count = Kvlab_SerialGetPortCount();
  for (int i = 0; i < count; ++i) {
    char name[kTextBuffer];
    EXPECT_EQ(Kvlab_SerialGetPortName(static_cast<unsigned>(i), name), KVLAB_SUCCESS);
    ports.emplace_back(name);
  }
  return ports;
}

// The port list as seen by the unprivileged user nobody, in a child process, one name a line.
std::vector<std::string> ListedPortsAsNobody() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {"pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    std::string text;
    const int count = Kvlab_SerialGetPortCount();
    for (int i = 0; i < count; ++i) {
      char name[kTextBuffer];
      if (Kvlab_SerialGetPortName(static_cast<unsigned>(i), name) != KVLAB_SUCCESS) _exit(3);
      text += std::string(name) + "\n";
    }
    const ssize_t written = write(pipeFds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 4);
  }
  close(pipeFds[1]);
  std::string text;
  char chunk[512];
  for (int rounds = 0; rounds < 100; ++rounds) {
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {"child failed"};
  }
  std::vector<std::string> ports;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ports.push_back(text.substr(start, end - start));
  }
  return ports;
}

TEST(SerialPorts, NoPortsGivesAnEmptyList) {
  PortFolder folder;
  EXPECT_EQ(Kvlab_SerialGetPortCount(), 0);
  char name[kTextBuffer];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(Kvlab_SerialGetPortName(0, name), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(name[0], 'x') << "buffer untouched";
}

// Families in the order ttyS, ttyUSB, ttyACM, ttyAMA; numbers 0 to 255 in numeric order. What
// does not open (a folder, a dangling link) is absent; other names are never probed.
TEST(SerialPorts, ProbesFamiliesInOrderAndNumbersNumerically) {
  PortFolder folder;
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok());
  for (const char* name : {"ttyS10", "ttyAMA255", "ttyS2", "ttyACM0", "ttyS0", "ttyAMA256", "ttyS02", "ttyS-1",
                           "ttyXRUSB0", "ttyS", "ttyUSB1x", "COM1"}) {
    folder.File(name);
  }
  folder.Link("ttyUSB1", terminal.SlaveName());
  folder.Folder("ttyS5");
  folder.Link("ttyS7", folder.Path("missing"));
  folder.Link("ttyACM3", folder.Path("ttyACM3"));

  const std::vector<std::string> expected{folder.Path("ttyS0"), folder.Path("ttyS2"), folder.Path("ttyS10"),
                                          folder.Path("ttyUSB1"), folder.Path("ttyACM0"), folder.Path("ttyAMA255")};
  EXPECT_EQ(ListedPorts(), expected);
}

// A port that exists but is denied, or held exclusively by another program, is listed like a
// free one; one that does not exist is not.
TEST(SerialPorts, DeniedAndBusyPortsArePresent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  PortFolder folder;
  PseudoTerminal busy;
  ASSERT_TRUE(busy.Ok());
  ASSERT_TRUE(busy.HoldExclusive());
  folder.File("ttyS1", 0000);
  folder.File("ttyS3", 0666);
  folder.Link("ttyUSB0", busy.SlaveName());
  folder.Link("ttyACM0", folder.Path("missing"));

  const std::vector<std::string> expected{folder.Path("ttyS1"), folder.Path("ttyS3"), folder.Path("ttyUSB0")};
  EXPECT_EQ(ListedPortsAsNobody(), expected);
}

TEST(SerialPorts, NameFillsTheRestOfTheBufferWithZeros) {
  PortFolder folder;
  folder.File("ttyS4");
  char name[kTextBuffer];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(Kvlab_SerialGetPortName(0, name), KVLAB_SUCCESS);
  const std::string path = folder.Path("ttyS4");
  EXPECT_EQ(std::string(name), path);
  EXPECT_TRUE(std::all_of(name + path.size(), name + sizeof name, [](char c) { return c == '\0'; }));
}

TEST(SerialPorts, RefusedNamesLeaveTheBufferUntouched) {
  PortFolder folder;
  folder.File("ttyS0");
  struct Case {
    unsigned index;
    bool nullBuffer;
    KvError result;
  };
  for (const Case& c : {Case{1, false, KVLAB_E_INVALID_ARGUMENT}, Case{0xFFFFFFFFu, false, KVLAB_E_INVALID_ARGUMENT},
                        Case{0, true, KVLAB_E_INVALID_ARGUMENT}}) {
    char name[kTextBuffer];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(Kvlab_SerialGetPortName(c.index, c.nullBuffer ? nullptr : name), c.result) << c.index;
    EXPECT_TRUE(std::all_of(name, name + sizeof name, [](char ch) { return ch == 'x'; })) << c.index;
  }
}

// A path of 255 characters still fits the 256-byte buffer; one of 256 does not.
TEST(SerialPorts, PathMustBeShorterThanTheBuffer) {
  PortFolder folder;
  for (size_t length : {size_t{255}, size_t{256}}) {
    const std::string prefix = folder.Folder() + "/";
    ASSERT_LT(prefix.size() + 1 + std::strlen("ttyS0"), length) << "temporary folder path too long";
    const size_t padding = length - prefix.size() - 1 - std::strlen("ttyS0");
    const std::string sub = prefix + std::string(padding, length == 255 ? 'a' : 'b');
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string path = sub + "/ttyS0";
    ASSERT_EQ(path.size(), length);
    testing_support::WriteFile(path, "");

    testing_support::EnvironmentVariable probed("KVLAB_SERIAL_DEV_DIR", sub.c_str());
    char name[kTextBuffer];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(Kvlab_SerialGetPortCount(), 1);
    if (length == 255) {
      EXPECT_EQ(Kvlab_SerialGetPortName(0, name), KVLAB_SUCCESS);
      EXPECT_EQ(std::string(name), path);
    } else {
      EXPECT_EQ(Kvlab_SerialGetPortName(0, name), KVLAB_E_BUFFER_TOO_SMALL);
      EXPECT_EQ(name[0], 'x') << "buffer untouched";
    }
  }
}

// Every call probes again, so a port added between two calls is seen at once.
TEST(SerialPorts, EveryCallProbesAgain) {
  PortFolder folder;
  folder.File("ttyS9");
  EXPECT_EQ(Kvlab_SerialGetPortCount(), 1);
  folder.File("ttyS8");
  char name[kTextBuffer];
  ASSERT_EQ(Kvlab_SerialGetPortName(0, name), KVLAB_SUCCESS);
  EXPECT_EQ(std::string(name), folder.Path("ttyS8"));
  EXPECT_EQ(Kvlab_SerialGetPortCount(), 2);
}

}  // namespace
