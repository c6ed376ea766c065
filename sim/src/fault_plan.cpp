/*
 * Holds per-kind lists of pending faults and two GETTCPSTATUS overrides behind one mutex; tests
 * add faults and server threads take them. Each Take call picks the earliest-added matching fault,
 * returns a copy and counts the stored one down, so faults fire in the order added and a spent one
 * is erased. The counted status override comes before the timed one, whose clock starts only at
 * the first status request after it is set.
 */
#include "rx4070sim/fault_plan.h"

namespace rx4070sim {
namespace {

// Takes the first fault that matches, counting it down and forgetting it once spent.
template <typename Fault, typename Match>
std::optional<Fault> TakeFirst(std::vector<Fault>& faults, Match match) {
  // The first match wins, so an earlier fault shadows a later one whose filters overlap it.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!match(*it)) continue;
    // Copied first because erase invalidates the iterator.
    Fault taken = *it;
    // A count of 2 fires twice: 2 to 1, then 1 to 0 and erased. A count of 0 or less still fires
    // once; kForever is never decremented.
    if (it->count != kForever && --it->count <= 0) faults.erase(it);
    return taken;
  }
  return std::nullopt;
}

}  // namespace

void FaultPlan::AddCommandFault(const CommandFault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  commands_.push_back(fault);
}

void FaultPlan::AddModbusFault(const ModbusFault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  modbus_.push_back(fault);
}

void FaultPlan::AddSearchFault(const SearchFault& fault) {
  std::lock_guard<std::mutex> hold(lock_);
  search_.push_back(fault);
}

void FaultPlan::SetTcpStatus(int status, int count) {
  std::lock_guard<std::mutex> hold(lock_);
  // A count of 0 removes the counted override instead of storing one that would never fire.
  if (count == 0) {
    status_.reset();
    return;
  }
  status_ = status;
  statusCount_ = count;
}

void FaultPlan::SetTcpStatusFor(int status, std::chrono::milliseconds duration) {
  std::lock_guard<std::mutex> hold(lock_);
  busyStatus_ = status;
  busyFor_ = duration;
  // Resetting the end time makes the window start at the next status request, not at this call.
  busyUntil_.reset();
}

// statusCount_ and busyFor_ are left as they are; they are read only while their override is set.
void FaultPlan::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  commands_.clear();
  modbus_.clear();
  search_.clear();
  status_.reset();
  busyStatus_.reset();
  busyUntil_.reset();
}

std::optional<CommandFault> FaultPlan::TakeCommandFault(const std::string& command) {
  std::lock_guard<std::mutex> hold(lock_);
  return TakeFirst(commands_, [&](const CommandFault& fault) {
    return fault.command.empty() || fault.command == command;
  });
}

std::optional<ModbusFault> FaultPlan::TakeModbusFault(int slave, int function, int address) {
  std::lock_guard<std::mutex> hold(lock_);
  return TakeFirst(modbus_, [&](const ModbusFault& fault) {
    return (fault.function == 0 || fault.function == function) &&
           (fault.address < 0 || fault.address == address) &&
           (fault.slave < 0 || fault.slave == slave);
  });
}

std::optional<SearchFault> FaultPlan::TakeSearchFault() {
  std::lock_guard<std::mutex> hold(lock_);
  return TakeFirst(search_, [](const SearchFault&) { return true; });
}

std::optional<int> FaultPlan::TakeTcpStatus() {
  std::lock_guard<std::mutex> hold(lock_);
  // Example: SetTcpStatusFor(23, 500ms) with the first request at t gives 23 until t+500ms; the
  // first request at or after that clears the override and falls through.
  if (!status_ && busyStatus_) {
    const auto now = std::chrono::steady_clock::now();
    if (!busyUntil_) busyUntil_ = now + busyFor_;
    if (now < *busyUntil_) return busyStatus_;
    busyStatus_.reset();
    busyUntil_.reset();
  }
  if (!status_) return std::nullopt;
  const int status = *status_;
  // kForever leaves the count untouched; any other count is spent one request at a time.
  if (statusCount_ != kForever && --statusCount_ <= 0) status_.reset();
  return status;
}

}  // namespace rx4070sim
