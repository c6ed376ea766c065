// The connection string: "product[,field1[,field2[,baud[,parity[,stop bits]]]]]". Field 1
// decides the mode: an IPv4 address means network (field 2 the command port), anything else
// serial (field 1 the slave id, field 2 the port name). Nothing is trimmed, and a field that
// does not fit leaves the default. Only a port name or parity letter that the settings file
// could not give back is refused.
#include "connection_string.h"

#include "common/ini_file.h"
#include "common/leading_int.h"
#include "rx4070_dev.h"
#include "settings_keys.h"

namespace {

constexpr int kMaxSlaveId = 255;
// 65535 is refused as well as 0.
constexpr int kMaxCmdPort = 65534;
constexpr int kMaxOctet = 255;

bool IsOctet(const std::string& piece) {
  if (piece.empty() || piece.size() > 3) return false;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  if (piece.size() > 1 && piece[0] == '0') return false;
  return std::stoi(piece) <= kMaxOctet;
}

}  // namespace

std::vector<std::string> SplitString(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<std::string> SplitDotted(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    const size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

bool IsIpv4Address(const std::string& text) {
  const std::vector<std::string> pieces = SplitDotted(text);
  if (pieces.size() != 4) return false;
  for (const auto& piece : pieces) {
    if (!IsOctet(piece)) return false;
  }
  return true;
}

void RX4070Dev::ApplyConnectionString(const std::string& text) {
  const std::vector<std::string> fields = SplitString(text);
  const size_t count = fields.size();

  if (count > 1) {
    if (IsIpv4Address(fields[1])) {
      IP = fields[1];
      ConnType = 0;
      DeviceInx = 1;
    } else {
      ConnType = 1;
      const int slaveId = ReadLeadingInt(fields[1]);
      if (slaveId >= 1 && slaveId <= kMaxSlaveId) DeviceInx = slaveId;
    }
  }
  if (count > 2) {
    if (ConnType == 0) {
      const int port = ReadLeadingInt(fields[2]);
      if (port >= 1 && port <= kMaxCmdPort) CmdPort = port;
    } else {
      SPName = fields[2];
    }
  }
  if (count > 3) BuadRate = ReadLeadingInt(fields[3]);
  if (count > 4 && !fields[4].empty()) ParityBit = fields[4][0];
  if (count > 5) StopBits = ReadLeadingInt(fields[5]);

  // A network device reports no serial port, so kvlab does no serial bookkeeping for it.
  if (ConnType == 0) SPName.clear();

  // The port name and the parity letter go to the settings file as they stand. One that would
  // not read back from it (a line break, brackets that name a section) makes no device: its
  // next save would write other settings than its own, or more of them.
  IniFile held;
  held.SetValue(kSerialSection, kPortNameKey, SPName);
  held.SetValue(kSerialSection, kParityKey, std::string(1, ParityBit));
  if (!held.ReadsBack()) throw InvalidArgument;
}
