#pragma once
// A serial line with simulated modules on it, answering Modbus RTU. Every module on the line
// answers only its own slave id (and takes broadcasts without answering), so a master reaches
// several modules through one port, as on a real multi-drop line. One object serves the whole
// line because only one reader can take the bytes off it; a module whose answer is late (a
// Delay fault) holds up none of the others.
//
// Unless its options say otherwise, the line keeps the time of a real one: a module hears a request only once its bytes have
// travelled at the line's rate, keeps the line silent for 3.5 characters before it answers, and
// the answer's bytes arrive one character time apart (a pseudo-terminal would deliver them at
// once). One frame is on the line at a time; what is due while another is on it waits, and a
// module's frames go out in the order it made them. The line is never early: a busy machine
// only makes it later.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // How long a module works on a request it has heard before it answers, one request after
  // another (beyond the silence that ends a frame).
  std::chrono::milliseconds thinking{0};
  // A line that keeps no time: every frame is heard and answered at once, as by a software
  // slave on a pseudo-terminal pair or a USB device that ignores the baud rate.
  bool noWireTime = false;
  // When not zero, the rate the bytes really travel at, whatever baud says (a tunnel or device
  // server whose far line is faster than the port's setting).
  int wireBaud = 0;
};

// The time of one character at this rate and framing: a start bit, 8 data bits, a parity bit
// unless the parity is 'N', and the stop bits.
std::chrono::nanoseconds CharacterTime(int baud, char parity, int stopBits);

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
  // One character's time at the line's setting.
  std::chrono::nanoseconds CharTime() const;
  // One character's time as the line really carries it: zero for a line that keeps no time.
  std::chrono::nanoseconds WireCharTime() const;

  // Every frame the line read, whole, in order, whatever its slave id (also ids no module has
  // and broadcasts): what a master sent on the line.
  std::vector<Bytes> Frames() const;
  void ClearFrames();
  // Waits until the line has read at least count frames since the last ClearFrames; false on
  // time-out.
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
  // How many answer frames the line has sent, whole (late ones when they went out, both frames
  // of an answer given twice; noise is none), and a wait until at least count have; false on
  // time-out.
  size_t AnswersSent() const;
  bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout) const;

  // The answer a module holds back (a Delay fault with held set) goes out now, and what reached
  // the module meanwhile after it, as the fault says. Nothing happens when none is held yet.
  void Release(int slave);
  // The same, after the given time from the moment the line reads a frame, for any slave, for
  // which trigger is true (a frame the line reads while the module holds no answer does not
  // count). The trigger is called on the line's thread.
  void ReleaseWhen(int slave, std::function<bool(const Bytes& frame)> trigger,
                   std::chrono::milliseconds after = std::chrono::milliseconds(0));
  // Whether the module of that slave id holds an answer back now, and a wait until it does.
  bool Holding(int slave) const;
  bool WaitUntilHolding(int slave, std::chrono::milliseconds timeout) const;

  // Noise on the line: every period a burst of that many pseudo-random bytes (the same ones
  // for the same seed) goes out between the frames, and a request on the line at that time
  // reaches its module damaged (it keeps quiet). A zero period stops it; once this returns, no
  // byte of the old noise goes out any more.
  void SetNoise(std::chrono::milliseconds period, size_t bytes, uint32_t seed = 1);
  // The same with bursts of the given bytes.
  void SetNoise(std::chrono::milliseconds period, const Bytes& burst);

 private:
  struct Loop;
  struct Control;
  void SetNoise(std::chrono::milliseconds period, size_t bytes, uint32_t seed, const Bytes& pattern);
  void Run();
  void LogFrame(const uint8_t* frame, size_t length);

  RtuOptions options_;
  std::map<int, SimModule*> modules_;
  std::string masterPath_;
  std::atomic<bool> running_{false};
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Control> control_;
  std::thread thread_;
  mutable std::mutex framesLock_;
  mutable std::condition_variable answered_;
  std::vector<Bytes> frames_;
  size_t answersSent_ = 0;
  std::map<int, bool> holding_;  // by slave id, under framesLock_
};

}  // namespace rx4070sim
