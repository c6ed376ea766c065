#pragma once
// A serial line with simulated modules on it, answering Modbus RTU. Every module on the line
// answers only its own slave id (and takes broadcasts without answering), so a master reaches
// several modules through one port, as on a real multi-drop line. One object serves the whole
// line because only one reader can take the bytes off it; a module whose answer is late (a
// Delay fault) holds up none of the others.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rx4070sim/sim_module.h"

namespace rx4070sim {

struct RtuOptions {
  // Empty: the line opens a pseudo-terminal pair of its own; the master opens DevicePath(), its
  // other end. Otherwise a serial device to open (one end of a socat pair, say).
  std::string devicePath;
  int baud = 9600;
  char parity = 'N';
  int stopBits = 1;
};

class RtuLine {
 public:
  explicit RtuLine(RtuOptions options = RtuOptions());
  ~RtuLine();
  RtuLine(const RtuLine&) = delete;
  RtuLine& operator=(const RtuLine&) = delete;

  // The module answers on its slave id (ModuleState::SlaveId). Before Start; false when that id
  // is already on the line or out of range.
  bool AddModule(SimModule& module);
  bool Start(std::string* error = nullptr);
  void Stop();
  bool Running() const { return running_; }
  // The path a master opens.
  std::string DevicePath() const { return masterPath_; }

  // Every frame the line read, whole, in order, whatever its slave id (also ids no module has
  // and broadcasts): what a master sent on the line.
  std::vector<Bytes> Frames() const;
  void ClearFrames();
  // How many answers the line has sent (late ones when they went out), and a wait until at
  // least count have; false on time-out.
  size_t AnswersSent() const;
  bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Loop;
  void Run();
  void LogFrame(const uint8_t* frame, size_t length);

  RtuOptions options_;
  std::map<int, SimModule*> modules_;
  std::string masterPath_;
  std::atomic<bool> running_{false};
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
  mutable std::mutex framesLock_;
  mutable std::condition_variable answered_;
  std::vector<Bytes> frames_;
  size_t answersSent_ = 0;
};

}  // namespace rx4070sim
