#pragma once
// What the probe plug-in (frameprobedev.so) and the tests that drive it share: the journal of
// operations the probe device received and the answers it is told to give. Plain C++ types
// only, so that a test can include this beside the application header kvlab.h.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace frameprobe {

// One argument as the operation received it: integers by value with their sign, pointers by
// address, doubles, and texts and byte blocks by content.
using Arg = std::variant<int64_t, const void*, double, std::string, std::vector<uint8_t>>;

struct Call {
  std::string op;
  std::vector<Arg> args;

  bool operator==(const Call& other) const { return op == other.op && args == other.args; }
};

// What the last operation returned; monostate for an operation that returns nothing.
using Reply = std::variant<std::monostate, uint32_t, int, double>;

struct State {
  std::vector<Call> journal;
  Reply lastReply;

  // An operation returning a code answers codes[op] when set, else codeBase plus its 1-based
  // place in the journal, so that every call answers a value no other call and no code of the
  // frame itself shares.
  uint32_t codeBase = 0xC0DE0000u;
  std::map<std::string, uint32_t> codes;
  // Operations returning an int (the counts, the range code) answer counts[op], 0 when unset.
  std::map<std::string, int> counts;
  // Operations returning a double answer frequencyBase plus their place in the journal.
  double frequencyBase = 1000.25;
  // What MDReadfn3 leaves in its byte vector: when unset, byte i becomes 0xB0 + i in place;
  // when set, the vector is replaced by it, so a device that changes the length can be played.
  std::optional<std::vector<uint8_t>> readBlock;
  // Names the probe's factory was called with.
  std::vector<std::string> created;
};

inline std::ostream& operator<<(std::ostream& out, const Arg& arg) {
  if (const auto* n = std::get_if<int64_t>(&arg)) return out << *n;
  if (const auto* p = std::get_if<const void*>(&arg)) return out << "ptr " << *p;
  if (const auto* d = std::get_if<double>(&arg)) return out << "double " << *d;
  if (const auto* t = std::get_if<std::string>(&arg)) return out << '"' << *t << '"';
  const auto& bytes = std::get<std::vector<uint8_t>>(arg);
  out << "bytes[" << bytes.size() << "]{";
  for (size_t i = 0; i < bytes.size(); ++i) out << (i ? " " : "") << static_cast<unsigned>(bytes[i]);
  return out << "}";
}

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
  out << call.op << "(";
  for (size_t i = 0; i < call.args.size(); ++i) out << (i ? ", " : "") << call.args[i];
  return out << ")";
}

}  // namespace frameprobe

// Exported by the probe beside Kvlab_Create: the one state of the plug-in.
extern "C" __attribute__((visibility("default"))) frameprobe::State* FrameProbe_State();
inline constexpr const char kFrameProbeStateSymbol[] = "FrameProbe_State";
