#pragma once
// Faults a test switches on for one simulated module. Thread-safe; each fault fires for a number
// of matching requests (kForever: until cleared) and is then forgotten.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rx4070sim/constants.h"

namespace rx4070sim {

struct CommandFault {
  std::string command;  // the command it applies to; empty: every command
  CommandFaultKind kind = CommandFaultKind::Silent;
  std::string payload;  // Raw and Foreign*: the bytes to send
  std::string foreignSource = kDefaultForeignSource;
  int count = kForever;
};

struct ModbusFault {
  ModbusFaultKind kind = ModbusFaultKind::Exception;
  int function = 0;    // 0: any function
  int address = -1;    // -1: any address
  int slave = -1;      // -1: any slave id
  int exceptionCode = kExceptionIllegalAddress;
  // Delay: how late the answer is. Duplicate and DamagedCopyFirst: the silence between the end
  // of one frame and the start of the next. The module answers the requests that reach it
  // meanwhile after all of them, in order.
  std::chrono::milliseconds delay{0};
  int count = 1;
  // Delay on a serial line: what the module does with requests that reach it while the late
  // answer is pending. false: it takes them and answers them in order once that answer is out;
  // true: it loses them.
  bool losesRequestsWhileLate = false;
  // Delay on a serial line: the answer waits, however long, until the test releases it
  // (RtuLine::Release); the delay is not used.
  bool held = false;
  // Duplicate: how many copies follow the answer, each the delay after the one before.
  int copies = 1;
};

struct SearchFault {
  SearchFaultKind kind = SearchFaultKind::Silent;
  std::string payload;
  int count = kForever;
};

class FaultPlan {
 public:
  void AddCommandFault(const CommandFault& fault);
  void AddModbusFault(const ModbusFault& fault);
  void AddSearchFault(const SearchFault& fault);
  // "GETTCPSTATUS" reports status for the next count requests (kForever: until cleared).
  void SetTcpStatus(int status, int count = kForever);
  // "GETTCPSTATUS" reports status from the first such request on until the time has passed,
  // then the module's own status again: a module that is busy for that long.
  void SetTcpStatusFor(int status, std::chrono::milliseconds duration);
  void Clear();  // every fault off

  // Used by the servers: the fault that applies to this request, counted down.
  std::optional<CommandFault> TakeCommandFault(const std::string& command);
  std::optional<ModbusFault> TakeModbusFault(int slave, int function, int address);
  std::optional<SearchFault> TakeSearchFault();
  std::optional<int> TakeTcpStatus();

 private:
  std::mutex lock_;
  std::vector<CommandFault> commands_;
  std::vector<ModbusFault> modbus_;
  std::vector<SearchFault> search_;
  std::optional<int> status_;
  int statusCount_ = 0;
  std::optional<int> busyStatus_;
  std::chrono::milliseconds busyFor_{0};
  std::optional<std::chrono::steady_clock::time_point> busyUntil_;  // set by the first request
};

}  // namespace rx4070sim
