#pragma once
// What the test plug-in sharerecdev.so and the tests of the shared serial connection table
// share. The plug-in's device writes every call of the four operations that kvlab's connect
// makes into one journal, answers what the test sets, and behaves like a driver that shares one
// connection per port: SerialOpen with an empty slot makes a connection and writes it there,
// with a filled slot adopts that connection, SerialClose closes what the device holds.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sharerec {

// A connection made by SerialOpen. Its label names the device that made it and how many it has
// made: "A#1", "A#2".
struct Connection {
  std::string label;
  bool closed = false;
};

// How one device answers. The codes are returned as they stand.
struct Behaviour {
  uint32_t serialOpen = 0;          // the answer when the slot is empty
  bool makesConnection = true;      // with the slot empty and serialOpen 0: write a connection
  uint32_t serialOpenAdopting = 0;  // the answer when the slot names a connection
  uint32_t serialClose = 0;
  uint32_t needConnect = 0;
};

struct State {
  std::mutex lock;  // guards everything below but the counters
  // "A:GetSerialPortName", "A:SerialOpen(-)" (slot empty), "A:SerialOpen(B#1)" (slot names
  // B#1), "A:SerialClose(B#1)" (the connection A holds, "-" for none), "A:NeedConnect(1)".
  std::vector<std::string> journal;
  std::map<std::string, Behaviour> behaviour;  // by device name; unset: all zero, makes one
  std::deque<Connection> connections;          // stable addresses: these are the slot values
  // Called inside every recorded operation, after it is written down and without the lock.
  std::function<void(const std::string& device, const std::string& op)> hook;
  // How many SerialOpen or SerialClose calls run at this moment, and the most seen at once.
  std::atomic<int> inTable{0};
  std::atomic<int> mostInTable{0};
};

}  // namespace sharerec

inline constexpr char kShareRecStateSymbol[] = "ShareRec_State";
