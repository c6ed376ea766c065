#pragma once
// What a simulated module received and did, in arrival order. Thread-safe: the server threads
// append, tests read and wait on it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rx4070sim {

enum class EventKind {
  Command,     // a UDP command datagram
  Modbus,      // a Modbus request (TCP or RTU)
  TcpAccept,   // a Modbus TCP connection was opened
  TcpClose,    // a Modbus TCP connection ended (by the peer or by the module)
  Search,      // a search request
};

enum class Transport { None, Tcp, Rtu };

enum class Outcome {
  Replied,     // answered normally
  Exception,   // answered with a Modbus exception
  Delayed,     // answered late
  Corrupted,   // answered with a damaged frame
  Duplicated,  // serial line: answered twice (the first copy damaged or not)
  NoReply,     // deliberately not answered
  Dropped,     // the connection was closed instead of an answer
  Refused,     // UDP: "ERROR" reply
};

struct Event {
  EventKind kind = EventKind::Modbus;
  Transport transport = Transport::None;
  std::string peer;        // sender address "a.b.c.d:port" (network) or the line path (RTU)
  std::string text;        // command or search datagram as received (raw bytes)
  std::string reply;       // UDP reply as sent (raw bytes), empty when none
  int slave = -1;          // Modbus unit / slave id
  int function = -1;
  int address = -1;
  int count = -1;          // registers, bits
  std::vector<uint8_t> data;  // fn 16: register bytes, high first; fn 15: one byte per coil
  Outcome outcome = Outcome::Replied;
  int exceptionCode = 0;
};

// One line of text for the program's request log.
std::string Describe(const Event& event);

class EventLog {
 public:
  using Listener = std::function<void(const Event&)>;

  void Append(Event event);
  // A copy of everything logged since the last Clear.
  std::vector<Event> Events() const;
  std::vector<Event> Events(EventKind kind) const;
  void Clear();
  // Waits until at least count events of the kind are logged; false on time-out.
  bool WaitFor(EventKind kind, size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the predicate over the whole log holds; false on time-out.
  bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                 std::chrono::milliseconds timeout) const;
  // Called for every new event, in order, with the log's lock held: keep it short.
  void SetListener(Listener listener);

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  Listener listener_;
};

}  // namespace rx4070sim
