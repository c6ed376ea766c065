#pragma once
#include <string>
#include <vector>

namespace platform {

// The folder whose serial device nodes are probed: "/dev", or the folder named by the
// environment variable KVLAB_SERIAL_DEV_DIR when it is set and not empty (a test seam).
std::string SerialDeviceFolder();

// Full paths of the serial ports present in folder: ttyS, ttyUSB, ttyACM and ttyAMA, family by
// family in that order, numbers 0 to 255 ascending within a family. A port is present when it
// opens, or when it exists but is denied (EACCES) or held exclusively (EBUSY); one that opens is
// closed at once.
std::vector<std::string> ProbeSerialPorts(const std::string& folder);

// The device path of a serial port name: a name beginning with "/" is the path itself, any
// other is under /dev ("ttyUSB0" is "/dev/ttyUSB0"). Every part that opens a port by its name
// goes through this.
std::string SerialDevicePath(const std::string& portName);

}  // namespace platform
