/*
 * Finds serial ports by trying to open each name in four device families, numbered 0 to 255,
 * inside a folder. It also picks that folder and turns a port name into a device path. The folder
 * is KVLAB_SERIAL_DEV_DIR when that is set and not empty, otherwise /dev.
 */
#include "platform/serial_ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA"};
constexpr int kPortsPerFamily = 256;

// O_NONBLOCK keeps the open from waiting for a modem's carrier; O_NOCTTY keeps a terminal from
// becoming the process's controlling one.
bool PortPresent(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // A node that refuses access or is busy still exists, so it counts as present; any other error
  // counts as absent.
  return errno == EACCES || errno == EBUSY;
}

}  // namespace

std::string SerialDeviceFolder() {
  const char* folder = std::getenv("KVLAB_SERIAL_DEV_DIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/dev");
}

std::vector<std::string> ProbeSerialPorts(const std::string& folder) {
  // Adds a slash only when one is missing, so "/dev" and "/dev/" both give "/dev/ttyS0"; an empty
  // folder gives "/".
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> ports;
  for (const char* family : kFamilies) {
    for (int n = 0; n < kPortsPerFamily; ++n) {
      std::string path = prefix + family + std::to_string(n);
      if (PortPresent(path)) ports.push_back(std::move(path));
    }
  }
  return ports;
}

std::string SerialDevicePath(const std::string& portName) {
  // An absolute path is returned as is; anything else goes under /dev, not under
  // SerialDeviceFolder, so "ttyUSB0" becomes "/dev/ttyUSB0".
  if (!portName.empty() && portName[0] == '/') return portName;
  return "/dev/" + portName;
}

}  // namespace platform
