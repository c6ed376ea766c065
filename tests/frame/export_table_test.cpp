// Every device export of kvlab, driven through the real library against the probe plug-in that
// kvlab loads from kvdevice/ beside this program. One row per export: a call with distinctive
// arguments and the operations it must reach with exactly those arguments, the answer to a null
// handle, and each argument check with the code it gives and the count operations it may ask.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "export_table.h"
#include "kvlab/kvlab.h"
#include "probe_journal.h"

namespace {

using frameprobe::Arg;
using frameprobe::Call;

// What an export returns: a code, a count (or range code), or a frequency.
using Answer = std::variant<uint32_t, int, double>;
using Invoke = Answer (*)(KvlabDevice*);

// Caller buffers. Each export gets its pointers from here, distinct per argument, so that the
// journal shows which buffer reached which argument. They are refilled before every call, so a
// buffer the frame must leave alone can be checked afterwards.
constexpr size_t kBufferSize = 256;
// Every byte of every buffer is set to this before each case, and ExpectBuffer treats any other
// value past the expected front as a write the export made.
constexpr unsigned char kUntouched = 0x5A;
// Eight buffers of 256 bytes, aligned to 16 so that a cast to an int, unsigned or double pointer
// is suitably aligned. Index 0 is the read target for Kvlab_MDReadfn3; the others are handed out
// as distinct argument pointers, so P(k) in an expected journal names the buffer that Buf(k) gave
// the call.
alignas(16) unsigned char gBuffers[8][kBufferSize];

template <class T>
T* Buf(int k) {
  // The cast through void* gives the same address P(k) records, so a pointer the device received
  // compares equal to the expected entry only if it is this exact buffer.
  return static_cast<T*>(static_cast<void*>(gBuffers[k]));
}

// Plain 32-bit values whose meaning the interface leaves open; high bits set, so that a
// narrowing or sign change on the way shows.
constexpr uint32_t a1 = 0xA0000001, a2 = 0xA0000002, a3 = 0xA0000003, a4 = 0xA0000004, a5 = 0xA0000005,
                   a6 = 0xA0000006, a7 = 0xA0000007, a8 = 0xA0000008, a9 = 0xA0000009, a10 = 0xA000000A;

// Builders for the expected journal's arguments. Each names its variant alternative with
// in_place_type, so the type is fixed rather than chosen by overload resolution. Every integer is
// compared as int64_t: a1 is expected as the positive value 2684354561, so a device that received
// it sign-extended to a negative number would not match.
Arg I(int64_t value) { return Arg(std::in_place_type<int64_t>, value); }
// The device must have received exactly gBuffers[k], not a copy or another buffer.
Arg P(int k) { return Arg(std::in_place_type<const void*>, gBuffers[k]); }
// Matches only a pointer argument that reached the device as null.
const Arg kNull = Arg(std::in_place_type<const void*>, nullptr);
// Doubles compare exactly; the values used (-1.5, 2.75, 0.125) would all change if passed through
// an integer on the way.
Arg D(double value) { return Arg(std::in_place_type<double>, value); }
// Compared by content, byte for byte, so bytes above 0x7F must arrive unchanged.
Arg Txt(std::string text) { return Arg(std::in_place_type<std::string>, std::move(text)); }
// Compared element by element, so the length the device received counts as much as the bytes.
Arg Blk(std::vector<uint8_t> bytes) { return Arg(std::in_place_type<std::vector<uint8_t>>, std::move(bytes)); }

// One journal entry: the operation name and its arguments in order; the device itself is not among
// them, and an operation with no other arguments has an empty list.
Call Op(const char* op, std::vector<Arg> args = {}) { return Call{op, std::move(args)}; }

// n bytes 0xB0, 0xB1, ...: what the probe's MDReadfn3 writes by default.
std::vector<uint8_t> ReadPattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  // For n = 4 this gives B0 B1 B2 B3; the cast keeps the low byte, so for n = 255 the values wrap
  // to 0x00 at i = 80.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xB0 + i);
  return bytes;
}

// n bytes 1, 4, 7, ...: a register block to write.
std::vector<uint8_t> WriteBlock(size_t n) {
  std::vector<uint8_t> bytes(n);
  // For n = 3 this gives 1, 4, 7, the block the Forward case of Kvlab_MDWritefn16 expects; at i =
  // 85 the value 256 wraps to 0.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(1 + 3 * i);
  return bytes;
}
const uint8_t* WriteData() {
  // Built once and kept for the program's life, so the pointer handed to Kvlab_MDWritefn16 stays
  // valid across cases and its first count bytes always equal WriteBlock(count).
  static const std::vector<uint8_t> data = WriteBlock(255);
  return data.data();
}

// The buffer starts with front and is untouched after it.
void ExpectBuffer(int k, const std::vector<uint8_t>& front) {
  // Compares the first front.size() bytes, then scans the rest for any byte that is no longer
  // kUntouched; an empty front checks that nothing at all was written.
  const std::vector<uint8_t> actual(gBuffers[k], gBuffers[k] + front.size());
  EXPECT_EQ(actual, front) << "buffer " << k;
  for (size_t i = front.size(); i < kBufferSize; ++i) {
    // Reports only the first changed byte, so one large overwrite gives a single failure line
    // instead of hundreds.
    if (gBuffers[k][i] != kUntouched) {
      ADD_FAILURE() << "buffer " << k << " changed at byte " << i;
      return;
    }
  }
}

// The counts the probe answers unless a case says otherwise; distinct, so that a count taken
// from the wrong operation shows in the result.
const std::map<std::string, int> kDefaultCounts = {
    {"AdGetChMaxCount", 16},   {"DiGetChMaxCount", 40},          {"DoGetChMaxCount", 32},
    {"IoGetChMaxCount", 24},   {"CtGetChMaxCount", 8},           {"EcGetChMaxCount", 6},
    {"PwmGetChMaxCount", 4},   {"DaGetChMaxCount", 12},          {"IoGetDirMaxCount", 3},
    {"DaFifoGetGroupCount", 5}, {"DaFifoGetGroupChMaxCount", 7}, {"AdGetRangeCount", 9},
    {"AdGetKvlabRange", 11},
};

// One call of one export and what it must do. Built by Passes, Forward, Answers or Refuses and
// refined by the chained setters below, each of which returns a changed copy.
struct Case {
  // Shown through SCOPED_TRACE when a check in this case fails.
  const char* what = "";
  // A captureless lambda from CALL; the first case of each row is also called with a null handle.
  Invoke call = nullptr;
  std::vector<Call> journal;      // the operations the call must reach, in order
  std::optional<Answer> answer;   // unset: whatever the last operation answered, unchanged
  // Laid over kDefaultCounts for this case only, by operation name; Count("DiGetChMaxCount", 0)
  // makes the probe report no inputs.
  std::map<std::string, int> counts;
  // Codes the probe returns from the named operations in this case; operations not named keep the
  // probe's own answer.
  std::map<std::string, uint32_t> codes;
  // The block the probe hands back from MDReadfn3 instead of ReadPattern; lets a case return more
  // or fewer bytes than were asked for.
  std::optional<std::vector<uint8_t>> readBlock;
  void (*verify)() = nullptr;     // checks on the caller's buffers afterwards

  // Const and returning a copy, so a setter chains on the temporary a builder returns, as in
  // Refuses(...).Count(...).
  Case Count(const char* op, int n) const {
    Case c = *this;
    c.counts[op] = n;
    return c;
  }
  // Several codes can be set on one case, one per operation, as the Kvlab_AdGetZeroFullAll case
  // does for its value read and its code read.
  Case Code(const char* op, uint32_t code) const {
    Case c = *this;
    c.codes[op] = code;
    return c;
  }
  // The block replaces the probe's default for this case only; Prepare copies it in, unset
  // included.
  Case Block(std::vector<uint8_t> bytes) const {
    Case c = *this;
    c.readBlock = std::move(bytes);
    return c;
  }
  // Replaces any earlier check, so a case holds at most one verify function.
  Case Then(void (*check)()) const {
    Case c = *this;
    c.verify = check;
    return c;
  }
};

// The call reaches its operations and returns what the last of them answered.
Case Passes(const char* what, Invoke call, std::vector<Call> journal) {
  // Leaves answer unset, so the test compares the export's result with the probe's last reply
  // instead of a fixed value.
  Case c;
  c.what = what;
  c.call = call;
  c.journal = std::move(journal);
  return c;
}

// The first case of a row: its call is also made with a null handle.
Case Forward(Invoke call, std::vector<Call> journal) { return Passes("forwarded", call, std::move(journal)); }

// The call answers the given value, having reached only the operations listed (for a failed
// argument check: the count operations the check needs, or none).
Case Answers(const char* what, Invoke call, Answer answer, std::vector<Call> journal = {}) {
  // A fixed answer is compared in place of the last reply, so these cases may reach no operation
  // at all.
  Case c = Passes(what, call, std::move(journal));
  c.answer = answer;
  return c;
}

// A failed argument check; the code is wrapped as the uint32_t alternative, so a refusal returned
// as an int or a double would not compare equal even with the same number.
Case Refuses(const char* what, Invoke call, uint32_t code, std::vector<Call> journal = {}) {
  return Answers(what, call, Answer(code), std::move(journal));
}

// One export: its name, the answer it gives for a null handle, and its cases, the Forward case
// first.
struct Row {
  const char* name;
  // Compared as a variant, so it fixes both the value and the alternative a null handle must
  // yield.
  Answer nullAnswer;
  std::vector<Case> cases;
};

// Lets gtest print a failing row by its export name instead of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Wraps an export call in a captureless lambda, which converts to Invoke. The result is wrapped by
// its own type, so the export's return type chooses the alternative: a uint32_t code, an int count
// or a double frequency, each compared only with the same alternative.
#define CALL(...) [](KvlabDevice* d) -> Answer { return Answer(__VA_ARGS__); }

// The null-handle answers: a code for most exports, int 0 for the channel-count getters, the
// handle code as an int or a double for the exports that return a count or a frequency, and the
// argument code for Kvlab_AdReset.
const Answer kHandleCode = Answer(KVLAB_E_INVALID_HANDLE);
const Answer kArgumentCode = Answer(KVLAB_E_INVALID_ARGUMENT);
// An int zero, so a channel-count getter given a null handle must return a count of 0, not a code.
const Answer kNoCount = Answer(0);
const Answer kHandleCodeAsCount = Answer(static_cast<int>(KVLAB_E_INVALID_HANDLE));
// Matched exactly against what the frequency getters return for a null handle.
const Answer kHandleCodeAsFrequency = Answer(2147483653.0);
// Plain numbers for Refuses, which wraps them as Answer itself.
constexpr uint32_t kInvalid = KVLAB_E_INVALID_ARGUMENT;
constexpr uint32_t kHandle = KVLAB_E_INVALID_HANDLE;

// Built on first use and kept as a function-local static, so the tests and DeviceExportNames read
// one and the same table, and the buffer pointers and lambdas inside it stay valid for the whole
// run.
const std::vector<Row>& Rows() {
  // A refused case lists only the operations reached before its check failed. Kvlab_DiReadOnce
  // asks DiGetChMaxCount (40 by default) before refusing start 40, so that lookup is listed; a
  // null-pointer refusal lists nothing, which requires the pointer check to come before any count
  // lookup. Counts sit at the defaults: 40 inputs, 32 outputs, 16 analog inputs, 12 analog outputs
  // and 8 counters; each row passes the last valid channel and refuses the first past it, so a
  // check off by one in either direction fails one of the two.
  static const std::vector<Row> rows = {
      // Network module settings
      {"Kvlab_WriteClientMac", kHandleCode, {
          Forward(CALL(Kvlab_WriteClientMac(d, Buf<uint8_t>(1))), {Op("WriteClientMac", {P(1)})}),
          Passes("null mac handed on", CALL(Kvlab_WriteClientMac(d, nullptr)), {Op("WriteClientMac", {kNull})}),
      }},
      {"Kvlab_WriteClientDaqSet", kHandleCode, {Forward(CALL(Kvlab_WriteClientDaqSet(d)), {Op("WriteClientDaqSet")})}},
      {"Kvlab_ResetClient", kHandleCode, {Forward(CALL(Kvlab_ResetClient(d)), {Op("ResetClient")})}},
      {"Kvlab_WtdGet", kHandleCode, {
          Forward(CALL(Kvlab_WtdGet(d, Buf<uint16_t>(1))), {Op("WtdGet", {P(1)})}),
          Refuses("value null", CALL(Kvlab_WtdGet(d, nullptr)), kInvalid),
      }},
      {"Kvlab_WtdSet", kHandleCode, {Forward(CALL(Kvlab_WtdSet(d, 0xBEEF)), {Op("WtdSet", {I(0xBEEF)})})}},
      {"Kvlab_WriteClientRtuParam", kHandleCode, {
          Forward(CALL(Kvlab_WriteClientRtuParam(d, 0xF7, 115200, 2, 1)), {Op("WriteClientRtuParam", {I(0xF7), I(115200), I(2), I(1)})}),
      }},
      {"Kvlab_WriteClientNetInfo", kHandleCode, {
          Forward(CALL(Kvlab_WriteClientNetInfo(d, Buf<int>(1), Buf<int>(2), Buf<int>(3), 502, -7)),
                  {Op("WriteClientNetInfo", {P(1), P(2), P(3), I(502), I(-7)})}),
      }},
      {"Kvlab_WriteClientDhcpTimeS", kHandleCode, {Forward(CALL(Kvlab_WriteClientDhcpTimeS(d, 200)), {Op("WriteClientDhcpTimeS", {I(200)})})}},
      {"Kvlab_ReadClientDoChRange", kHandleCode, {
          Forward(CALL(Kvlab_ReadClientDoChRange(d, Buf<int>(1), Buf<int>(2))), {Op("ReadClientDoChRange", {P(1), P(2)})}),
          Refuses("first null", CALL(Kvlab_ReadClientDoChRange(d, nullptr, Buf<int>(2))), kInvalid),
          Refuses("count null", CALL(Kvlab_ReadClientDoChRange(d, Buf<int>(1), nullptr)), kInvalid),
      }},
      {"Kvlab_ReadClientDoInit", kHandleCode, {
          Forward(CALL(Kvlab_ReadClientDoInit(d, 40, Buf<uint8_t>(1))), {Op("ReadClientDoInit", {I(40), P(1)})}),
          Passes("count not checked", CALL(Kvlab_ReadClientDoInit(d, 0xFFFFFFFF, Buf<uint8_t>(1))), {Op("ReadClientDoInit", {I(0xFFFFFFFF), P(1)})}),
          Refuses("states null", CALL(Kvlab_ReadClientDoInit(d, 40, nullptr)), kInvalid),
      }},
      {"Kvlab_ReadClientRtuParam", kHandleCode, {
          Forward(CALL(Kvlab_ReadClientRtuParam(d, Buf<uint8_t>(1), Buf<uint32_t>(2), Buf<uint8_t>(3), Buf<uint8_t>(4))),
                  {Op("ReadClientRtuParam", {P(1), P(2), P(3), P(4)})}),
          Refuses("slave id null", CALL(Kvlab_ReadClientRtuParam(d, nullptr, Buf<uint32_t>(2), Buf<uint8_t>(3), Buf<uint8_t>(4))), kInvalid),
          Refuses("baud null", CALL(Kvlab_ReadClientRtuParam(d, Buf<uint8_t>(1), nullptr, Buf<uint8_t>(3), Buf<uint8_t>(4))), kInvalid),
          Refuses("parity null", CALL(Kvlab_ReadClientRtuParam(d, Buf<uint8_t>(1), Buf<uint32_t>(2), nullptr, Buf<uint8_t>(4))), kInvalid),
          Refuses("stop bits null", CALL(Kvlab_ReadClientRtuParam(d, Buf<uint8_t>(1), Buf<uint32_t>(2), Buf<uint8_t>(3), nullptr)), kInvalid),
      }},
      {"Kvlab_ReadClientNetDNS", kHandleCode, {
          Forward(CALL(Kvlab_ReadClientNetDNS(d, Buf<uint8_t>(1))), {Op("ReadClientNetDNS", {P(1)})}),
          Passes("null dns handed on", CALL(Kvlab_ReadClientNetDNS(d, nullptr)), {Op("ReadClientNetDNS", {kNull})}),
      }},
      {"Kvlab_ReadClientDhcpTimeS", kHandleCode, {Forward(CALL(Kvlab_ReadClientDhcpTimeS(d, Buf<uint8_t>(1))), {Op("ReadClientDhcpTimeS", {P(1)})})}},
      {"Kvlab_ReadClientSoftVersion", kHandleCode, {Forward(CALL(Kvlab_ReadClientSoftVersion(d, Buf<char>(1))), {Op("ReadClientSoftVersion", {P(1)})})}},
      {"Kvlab_ReadClientPruductName", kHandleCode, {Forward(CALL(Kvlab_ReadClientPruductName(d, Buf<char>(1))), {Op("ReadClientPruductName", {P(1)})})}},
      // The block is a vector of count zero bytes; the address reaches the device widened
      // without sign. The caller's buffer takes the block back only on success.
      {"Kvlab_MDReadfn3", kHandleCode, {
          Forward(CALL(Kvlab_MDReadfn3(d, 0xFEDC, 4, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0xFEDC), Blk({0, 0, 0, 0})})})
              .Then([] { ExpectBuffer(0, {}); }),
          Passes("success copies the block back", CALL(Kvlab_MDReadfn3(d, 0x21, 4, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0x21), Blk({0, 0, 0, 0})})})
              .Code("MDReadfn3", KVLAB_SUCCESS)
              .Then([] { ExpectBuffer(0, ReadPattern(4)); }),
          Passes("failure leaves the buffer", CALL(Kvlab_MDReadfn3(d, 0x21, 4, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0x21), Blk({0, 0, 0, 0})})})
              .Code("MDReadfn3", KVLAB_E_READ_FAILED)
              .Then([] { ExpectBuffer(0, {}); }),
          Passes("count 0 gives an empty block", CALL(Kvlab_MDReadfn3(d, 0x21, 0, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0x21), Blk({})})})
              .Code("MDReadfn3", KVLAB_SUCCESS)
              .Then([] { ExpectBuffer(0, {}); }),
          Passes("count 0 with no buffer", CALL(Kvlab_MDReadfn3(d, 0x21, 0, nullptr)), {Op("MDReadfn3", {I(0x21), Blk({})})})
              .Code("MDReadfn3", KVLAB_SUCCESS),
          Passes("the longest block", CALL(Kvlab_MDReadfn3(d, 0xFFFF, 255, Buf<uint8_t>(0))),
                 {Op("MDReadfn3", {I(0xFFFF), Blk(std::vector<uint8_t>(255, 0))})})
              .Code("MDReadfn3", KVLAB_SUCCESS)
              .Then([] { ExpectBuffer(0, ReadPattern(255)); }),
          Passes("a device that lengthens the block", CALL(Kvlab_MDReadfn3(d, 0x21, 2, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0x21), Blk({0, 0})})})
              .Code("MDReadfn3", KVLAB_SUCCESS)
              .Block({1, 2, 3, 4, 5, 6})
              .Then([] { ExpectBuffer(0, {1, 2}); }),
          Passes("a device that shortens the block", CALL(Kvlab_MDReadfn3(d, 0x21, 4, Buf<uint8_t>(0))), {Op("MDReadfn3", {I(0x21), Blk({0, 0, 0, 0})})})
              .Code("MDReadfn3", KVLAB_SUCCESS)
              .Block({7})
              .Then([] { ExpectBuffer(0, {7}); }),
          Refuses("no buffer for count bytes", CALL(Kvlab_MDReadfn3(d, 0x21, 2, nullptr)), kInvalid),
      }},
      {"Kvlab_MDWritefn16", kHandleCode, {
          Forward(CALL(Kvlab_MDWritefn16(d, 0xFEDC, 3, WriteData())), {Op("MDWritefn16", {I(0xFEDC), Blk({1, 4, 7})})}),
          Passes("count 0 gives an empty block", CALL(Kvlab_MDWritefn16(d, 0x21, 0, WriteData())), {Op("MDWritefn16", {I(0x21), Blk({})})}),
          Passes("count 0 with no buffer", CALL(Kvlab_MDWritefn16(d, 0x21, 0, nullptr)), {Op("MDWritefn16", {I(0x21), Blk({})})}),
          Passes("the longest block", CALL(Kvlab_MDWritefn16(d, 0xFFFF, 255, WriteData())), {Op("MDWritefn16", {I(0xFFFF), Blk(WriteBlock(255))})}),
          Refuses("no buffer for count bytes", CALL(Kvlab_MDWritefn16(d, 0x21, 2, nullptr)), kInvalid),
      }},
      {"Kvlab_ReadClientNetInfo", kHandleCode, {
          Forward(CALL(Kvlab_ReadClientNetInfo(d, Buf<int>(1), Buf<int>(2), Buf<int>(3), Buf<int>(4), Buf<int>(5), Buf<int>(6))),
                  {Op("ReadClientNetInfo", {P(1), P(2), P(3), P(4), P(5), P(6)})}),
      }},

      // Device state, identity and settings
      {"Kvlab_GetNeedConnect", kHandleCode, {Forward(CALL(Kvlab_GetNeedConnect(d, a1)), {Op("GetNeedConnect", {I(a1)})})}},
      {"Kvlab_GetDeviceInx", kHandleCode, {
          Forward(CALL(Kvlab_GetDeviceInx(d, Buf<int>(1))), {Op("GetDeviceInx", {P(1)})}),
          Refuses("index null", CALL(Kvlab_GetDeviceInx(d, nullptr)), kInvalid),
      }},
      {"Kvlab_GetIpAddr", kHandleCode, {
          Forward(CALL(Kvlab_GetIpAddr(d, Buf<void>(1))), {Op("GetIpAddr", {P(1)})}),
          Refuses("address null", CALL(Kvlab_GetIpAddr(d, nullptr)), kInvalid),
      }},
      {"Kvlab_GetCmdPort", kHandleCode, {
          Forward(CALL(Kvlab_GetCmdPort(d, Buf<int>(1))), {Op("GetCmdPort", {P(1)})}),
          Refuses("port null", CALL(Kvlab_GetCmdPort(d, nullptr)), kInvalid),
      }},
      {"Kvlab_GetDataPort", kHandleCode, {
          Forward(CALL(Kvlab_GetDataPort(d, Buf<int>(1))), {Op("GetDataPort", {P(1)})}),
          Refuses("port null", CALL(Kvlab_GetDataPort(d, nullptr)), kInvalid),
      }},
      {"Kvlab_GetDevDllVersion", kHandleCode, {
          Forward(CALL(Kvlab_GetDevDllVersion(d, Buf<char>(1))), {Op("GetDevDllVersion", {P(1)})}),
          Refuses("text null", CALL(Kvlab_GetDevDllVersion(d, nullptr)), KVLAB_E_NO_MEMORY),
      }},
      // The path reaches the device as a text object with the same characters.
      {"Kvlab_SaveDeviceSet", kHandleCode, {
          Forward(CALL(Kvlab_SaveDeviceSet(d, "/tmp/kvdevice/rx4070_7.ini")), {Op("SaveDeviceSet", {Txt("/tmp/kvdevice/rx4070_7.ini")})}),
          Passes("null path as empty text", CALL(Kvlab_SaveDeviceSet(d, nullptr)), {Op("SaveDeviceSet", {Txt("")})}),
          Passes("empty path", CALL(Kvlab_SaveDeviceSet(d, "")), {Op("SaveDeviceSet", {Txt("")})}),
          Passes("8-bit text unchanged", CALL(Kvlab_SaveDeviceSet(d, "\xC9\xE8\xB1\xB8 a.ini")), {Op("SaveDeviceSet", {Txt("\xC9\xE8\xB1\xB8 a.ini")})}),
      }},
      {"Kvlab_GetDeviceName", kHandleCode, {
          Forward(CALL(Kvlab_GetDeviceName(d, Buf<char>(1))), {Op("GetDeviceName", {P(1)})}),
          Refuses("text null", CALL(Kvlab_GetDeviceName(d, nullptr)), kInvalid),
      }},
      {"Kvlab_WriteDeviceName", kHandleCode, {
          Forward(CALL(Kvlab_WriteDeviceName(d, 20, Buf<char>(1))), {Op("WriteDeviceName", {I(20), P(1)})}),
          Passes("length 1", CALL(Kvlab_WriteDeviceName(d, 1, Buf<char>(1))), {Op("WriteDeviceName", {I(1), P(1)})}),
          Refuses("length 0", CALL(Kvlab_WriteDeviceName(d, 0, Buf<char>(1))), kInvalid),
          Refuses("length 21", CALL(Kvlab_WriteDeviceName(d, 21, Buf<char>(1))), kInvalid),
          Refuses("length 2^32-1", CALL(Kvlab_WriteDeviceName(d, 0xFFFFFFFF, Buf<char>(1))), kInvalid),
          Refuses("text null", CALL(Kvlab_WriteDeviceName(d, 5, nullptr)), kInvalid),
      }},
      {"Kvlab_GetSerialNo", kHandleCode, {
          Forward(CALL(Kvlab_GetSerialNo(d, Buf<char>(1))), {Op("GetSerialNo", {P(1)})}),
          Refuses("text null", CALL(Kvlab_GetSerialNo(d, nullptr)), kInvalid),
      }},
      {"Kvlab_WriteSerialNo", kHandleCode, {
          Forward(CALL(Kvlab_WriteSerialNo(d, 20, Buf<char>(1))), {Op("WriteSerialNo", {I(20), P(1)})}),
          Passes("length 0", CALL(Kvlab_WriteSerialNo(d, 0, Buf<char>(1))), {Op("WriteSerialNo", {I(0), P(1)})}),
          Refuses("length 21", CALL(Kvlab_WriteSerialNo(d, 21, Buf<char>(1))), kInvalid),
          Refuses("length 2^32-1", CALL(Kvlab_WriteSerialNo(d, 0xFFFFFFFF, Buf<char>(1))), kInvalid),
          Refuses("text null", CALL(Kvlab_WriteSerialNo(d, 5, nullptr)), kInvalid),
      }},
      {"Kvlab_GetDeviceInfo", kHandleCode, {Forward(CALL(Kvlab_GetDeviceInfo(d, a1, a2)), {Op("GetDeviceInfo", {I(a1), I(a2)})})}},
      {"Kvlab_SetDataPort", kHandleCode, {Forward(CALL(Kvlab_SetDataPort(d, a1)), {Op("SetDataPort", {I(a1)})})}},
      {"Kvlab_Outw", kHandleCode, {Forward(CALL(Kvlab_Outw(d, a1, a2)), {Op("Outw", {I(a1), I(a2)})})}},
      {"Kvlab_GetBaseAddr", kHandleCode, {Forward(CALL(Kvlab_GetBaseAddr(d, a1)), {Op("GetBaseAddr", {I(a1)})})}},
      {"Kvlab_GetErrorCode", kHandleCode, {
          Forward(CALL(Kvlab_GetErrorCode(d)), {Op("GetErrorCode")}),
          Passes("success is passed as well", CALL(Kvlab_GetErrorCode(d)), {Op("GetErrorCode")}).Code("GetErrorCode", KVLAB_SUCCESS),
      }},
      {"Kvlab_GetIniProductName", kHandleCode, {
          Forward(CALL(Kvlab_GetIniProductName(d, Buf<char>(1))), {Op("GetIniProductName", {P(1)})}),
          Passes("null text handed on", CALL(Kvlab_GetIniProductName(d, nullptr)), {Op("GetIniProductName", {kNull})}),
      }},

      // Channel counts
      {"Kvlab_AdGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_AdGetChMaxCount(d)), {Op("AdGetChMaxCount")})}},
      {"Kvlab_DiGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_DiGetChMaxCount(d)), {Op("DiGetChMaxCount")})}},
      {"Kvlab_DoGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_DoGetChMaxCount(d)), {Op("DoGetChMaxCount")})}},
      {"Kvlab_IoGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_IoGetChMaxCount(d)), {Op("IoGetChMaxCount")})}},
      {"Kvlab_CtGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_CtGetChMaxCount(d)), {Op("CtGetChMaxCount")})}},
      {"Kvlab_EcGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_EcGetChMaxCount(d)), {Op("EcGetChMaxCount")})}},
      {"Kvlab_PwmGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_PwmGetChMaxCount(d)), {Op("PwmGetChMaxCount")})}},
      {"Kvlab_DaGetChMaxCount", kNoCount, {Forward(CALL(Kvlab_DaGetChMaxCount(d)), {Op("DaGetChMaxCount")})}},
      {"Kvlab_IoGetDirMaxCount", kHandleCodeAsCount, {Forward(CALL(Kvlab_IoGetDirMaxCount(d)), {Op("IoGetDirMaxCount")})}},

      // Digital inputs and outputs. The start and count checks compare unsigned values and
      // never add, so a negative start or count and a sum past 2^32 fail.
      {"Kvlab_IoSetBufferChRange", kHandleCode, {
          Forward(CALL(Kvlab_IoSetBufferChRange(d, 7, 0xFFFFFFFF)), {Op("IoSetBufferChRange", {I(7), I(0xFFFFFFFF)})}),
      }},
      {"Kvlab_DiSetBufferChRange", kHandleCode, {
          Forward(CALL(Kvlab_DiSetBufferChRange(d, 7, 0xFFFFFFFF)), {Op("DiSetBufferChRange", {I(7), I(0xFFFFFFFF)})}),
      }},
      {"Kvlab_DiReadOnce", kHandleCode, {
          Forward(CALL(Kvlab_DiReadOnce(d, 3, 4, Buf<uint8_t>(1))), {Op("DiGetChMaxCount"), Op("DiReadOnce", {I(3), I(4), P(1)})}),
          Passes("all inputs", CALL(Kvlab_DiReadOnce(d, 0, 40, Buf<uint8_t>(1))), {Op("DiGetChMaxCount"), Op("DiReadOnce", {I(0), I(40), P(1)})}),
          Passes("the last input", CALL(Kvlab_DiReadOnce(d, 39, 1, Buf<uint8_t>(1))), {Op("DiGetChMaxCount"), Op("DiReadOnce", {I(39), I(1), P(1)})}),
          Passes("count 0", CALL(Kvlab_DiReadOnce(d, 0, 0, Buf<uint8_t>(1))), {Op("DiGetChMaxCount"), Op("DiReadOnce", {I(0), I(0), P(1)})}),
          Passes("null states handed on", CALL(Kvlab_DiReadOnce(d, 0, 1, nullptr)), {Op("DiGetChMaxCount"), Op("DiReadOnce", {I(0), I(1), kNull})}),
          Refuses("start = n", CALL(Kvlab_DiReadOnce(d, 40, 0, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}),
          Refuses("start + count = n + 1", CALL(Kvlab_DiReadOnce(d, 1, 40, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}),
          Refuses("count -1", CALL(Kvlab_DiReadOnce(d, 0, -1, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}),
          Refuses("start -1", CALL(Kvlab_DiReadOnce(d, -1, 1, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}),
          Refuses("sum wraps to 0", CALL(Kvlab_DiReadOnce(d, 1, -1, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}),
          Refuses("no inputs", CALL(Kvlab_DiReadOnce(d, 0, 0, Buf<uint8_t>(1))), kInvalid, {Op("DiGetChMaxCount")}).Count("DiGetChMaxCount", 0),
      }},
      {"Kvlab_DoWriteOnce", kHandleCode, {
          Forward(CALL(Kvlab_DoWriteOnce(d, 3, 4, Buf<uint8_t>(1))), {Op("DoGetChMaxCount"), Op("DoWriteOnce", {I(3), I(4), P(1)})}),
          Passes("all outputs", CALL(Kvlab_DoWriteOnce(d, 0, 32, Buf<uint8_t>(1))), {Op("DoGetChMaxCount"), Op("DoWriteOnce", {I(0), I(32), P(1)})}),
          Passes("the last output", CALL(Kvlab_DoWriteOnce(d, 31, 1, Buf<uint8_t>(1))), {Op("DoGetChMaxCount"), Op("DoWriteOnce", {I(31), I(1), P(1)})}),
          Passes("count 0", CALL(Kvlab_DoWriteOnce(d, 31, 0, Buf<uint8_t>(1))), {Op("DoGetChMaxCount"), Op("DoWriteOnce", {I(31), I(0), P(1)})}),
          Refuses("start = n", CALL(Kvlab_DoWriteOnce(d, 32, 0, Buf<uint8_t>(1))), kInvalid, {Op("DoGetChMaxCount")}),
          Refuses("start + count = n + 1", CALL(Kvlab_DoWriteOnce(d, 1, 32, Buf<uint8_t>(1))), kInvalid, {Op("DoGetChMaxCount")}),
          Refuses("count -1", CALL(Kvlab_DoWriteOnce(d, 0, -1, Buf<uint8_t>(1))), kInvalid, {Op("DoGetChMaxCount")}),
          Refuses("start -1", CALL(Kvlab_DoWriteOnce(d, -1, 1, Buf<uint8_t>(1))), kInvalid, {Op("DoGetChMaxCount")}),
          Refuses("counts the Do outputs, not the Di inputs", CALL(Kvlab_DoWriteOnce(d, 32, 1, Buf<uint8_t>(1))), kInvalid, {Op("DoGetChMaxCount")}),
      }},
      {"Kvlab_IoWriteOnce", kHandleCode, {Forward(CALL(Kvlab_IoWriteOnce(d, a1, a2, a3)), {Op("IoWriteOnce", {I(a1), I(a2), I(a3)})})}},
      {"Kvlab_IoSetDirAll", kHandleCode, {Forward(CALL(Kvlab_IoSetDirAll(d, a1, a2)), {Op("IoSetDirAll", {I(a1), I(a2)})})}},
      {"Kvlab_IoReadOnce", kHandleCode, {Forward(CALL(Kvlab_IoReadOnce(d, a1, a2, a3)), {Op("IoReadOnce", {I(a1), I(a2), I(a3)})})}},

      // Analog input
      {"Kvlab_AdReadOnce", kHandleCode, {Forward(CALL(Kvlab_AdReadOnce(d, a1, a2, a3, a4)), {Op("AdReadOnce", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_AdSetBufferChRange", kHandleCode, {
          Forward(CALL(Kvlab_AdSetBufferChRange(d, 100, 200)), {Op("AdSetBufferChRange", {I(100), I(200)})}),
      }},
      {"Kvlab_AdSetRange", kHandleCode, {Forward(CALL(Kvlab_AdSetRange(d, 0xFFFFFFFF, -3)), {Op("AdSetRange", {I(0xFFFFFFFF), I(-3)})})}},
      {"Kvlab_AdGetRange", kHandleCode, {
          Forward(CALL(Kvlab_AdGetRange(d, 15, Buf<int>(1))), {Op("AdGetChMaxCount"), Op("AdGetRange", {I(15), P(1)})}),
          Refuses("channel = n", CALL(Kvlab_AdGetRange(d, 16, Buf<int>(1))), kHandle, {Op("AdGetChMaxCount")}),
          Refuses("channel 2^32-1", CALL(Kvlab_AdGetRange(d, 0xFFFFFFFF, Buf<int>(1))), kHandle, {Op("AdGetChMaxCount")}),
          Refuses("no analog inputs", CALL(Kvlab_AdGetRange(d, 0, Buf<int>(1))), kHandle, {Op("AdGetChMaxCount")}).Count("AdGetChMaxCount", 0),
          Refuses("range null", CALL(Kvlab_AdGetRange(d, 0, nullptr)), kHandle),
      }},
      {"Kvlab_AdSetOversample", kHandleCode, {Forward(CALL(Kvlab_AdSetOversample(d, a1, a2)), {Op("AdSetOversample", {I(a1), I(a2)})})}},
      {"Kvlab_AdGetOverSample", kHandleCode, {
          Forward(CALL(Kvlab_AdGetOverSample(d, a1, Buf<void>(1))), {Op("AdGetOverSample", {I(a1), P(1)})}),
          Refuses("out null", CALL(Kvlab_AdGetOverSample(d, a1, nullptr)), kHandle),
      }},
      {"Kvlab_AdGetFifoBeginCh", kHandleCode, {
          Forward(CALL(Kvlab_AdGetFifoBeginCh(d, Buf<void>(1))), {Op("AdGetFifoBeginCh", {P(1)})}),
          Refuses("out null", CALL(Kvlab_AdGetFifoBeginCh(d, nullptr)), kHandle),
      }},
      {"Kvlab_AdGetFifoChCount", kHandleCode, {
          Forward(CALL(Kvlab_AdGetFifoChCount(d, Buf<void>(1))), {Op("AdGetFifoChCount", {P(1)})}),
          Refuses("out null", CALL(Kvlab_AdGetFifoChCount(d, nullptr)), kInvalid),
      }},
      {"Kvlab_RomAdWriteZeroCodeI16", kHandleCode, {
          Forward(CALL(Kvlab_RomAdWriteZeroCodeI16(d, 15, a1)), {Op("AdGetChMaxCount"), Op("RomAdWriteZeroCodeI16", {I(15), I(a1)})}),
          Refuses("channel = n", CALL(Kvlab_RomAdWriteZeroCodeI16(d, 16, a1)), kInvalid, {Op("AdGetChMaxCount")}),
          Refuses("no analog inputs", CALL(Kvlab_RomAdWriteZeroCodeI16(d, 0, a1)), kInvalid, {Op("AdGetChMaxCount")}).Count("AdGetChMaxCount", 0),
      }},
      {"Kvlab_RomAdWriteFullCodeI16", kHandleCode, {
          Forward(CALL(Kvlab_RomAdWriteFullCodeI16(d, 15, a1)), {Op("AdGetChMaxCount"), Op("RomAdWriteFullCodeI16", {I(15), I(a1)})}),
          Refuses("channel = n", CALL(Kvlab_RomAdWriteFullCodeI16(d, 16, a1)), kInvalid, {Op("AdGetChMaxCount")}),
      }},
      {"Kvlab_RomAdWriteZeroCode", kHandleCode, {
          Forward(CALL(Kvlab_RomAdWriteZeroCode(d, 15, -1.5)), {Op("AdGetChMaxCount"), Op("RomAdWriteZeroCode", {I(15), D(-1.5)})}),
          Refuses("channel = n", CALL(Kvlab_RomAdWriteZeroCode(d, 16, -1.5)), kInvalid, {Op("AdGetChMaxCount")}),
      }},
      {"Kvlab_RomAdWriteFullCode", kHandleCode, {
          Forward(CALL(Kvlab_RomAdWriteFullCode(d, 15, 2.75)), {Op("AdGetChMaxCount"), Op("RomAdWriteFullCode", {I(15), D(2.75)})}),
          Refuses("channel = n", CALL(Kvlab_RomAdWriteFullCode(d, 16, 2.75)), kInvalid, {Op("AdGetChMaxCount")}),
      }},
      {"Kvlab_AdReadZeroFullCodeI16", kHandleCode, {
          Forward(CALL(Kvlab_AdReadZeroFullCodeI16(d, 15, Buf<void>(1), Buf<void>(2))), {Op("AdGetChMaxCount"), Op("AdReadZeroFullCodeI16", {I(15), P(1), P(2)})}),
          Refuses("channel = n", CALL(Kvlab_AdReadZeroFullCodeI16(d, 16, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("AdGetChMaxCount")}),
          Refuses("no analog inputs", CALL(Kvlab_AdReadZeroFullCodeI16(d, 0, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("AdGetChMaxCount")})
              .Count("AdGetChMaxCount", 0),
          Refuses("zero null", CALL(Kvlab_AdReadZeroFullCodeI16(d, 0, nullptr, Buf<void>(2))), kInvalid),
          Refuses("full null", CALL(Kvlab_AdReadZeroFullCodeI16(d, 0, Buf<void>(1), nullptr)), kInvalid),
      }},
      // Reads the values, then the codes; only the code read decides the result.
      {"Kvlab_AdGetZeroFullAll", kHandleCode, {
          Forward(CALL(Kvlab_AdGetZeroFullAll(d, 15, Buf<void>(1), Buf<void>(2), Buf<void>(3), Buf<void>(4))),
                  {Op("AdGetChMaxCount"), Op("AdReadZeroFullValue", {I(15), P(3), P(4)}), Op("AdReadZeroFullCode", {I(15), P(1), P(2)})}),
          Passes("a failed value read does not count", CALL(Kvlab_AdGetZeroFullAll(d, 15, Buf<void>(1), Buf<void>(2), Buf<void>(3), Buf<void>(4))),
                 {Op("AdGetChMaxCount"), Op("AdReadZeroFullValue", {I(15), P(3), P(4)}), Op("AdReadZeroFullCode", {I(15), P(1), P(2)})})
              .Code("AdReadZeroFullValue", KVLAB_E_NOT_SUPPORTED)
              .Code("AdReadZeroFullCode", KVLAB_SUCCESS),
          Refuses("channel = n", CALL(Kvlab_AdGetZeroFullAll(d, 16, Buf<void>(1), Buf<void>(2), Buf<void>(3), Buf<void>(4))), kInvalid, {Op("AdGetChMaxCount")}),
          Refuses("no analog inputs", CALL(Kvlab_AdGetZeroFullAll(d, 0, Buf<void>(1), Buf<void>(2), Buf<void>(3), Buf<void>(4))), kInvalid, {Op("AdGetChMaxCount")})
              .Count("AdGetChMaxCount", 0),
          Refuses("zero code null", CALL(Kvlab_AdGetZeroFullAll(d, 0, nullptr, Buf<void>(2), Buf<void>(3), Buf<void>(4))), kInvalid),
          Refuses("full code null", CALL(Kvlab_AdGetZeroFullAll(d, 0, Buf<void>(1), nullptr, Buf<void>(3), Buf<void>(4))), kInvalid),
          Refuses("zero value null", CALL(Kvlab_AdGetZeroFullAll(d, 0, Buf<void>(1), Buf<void>(2), nullptr, Buf<void>(4))), kInvalid),
          Refuses("full value null", CALL(Kvlab_AdGetZeroFullAll(d, 0, Buf<void>(1), Buf<void>(2), Buf<void>(3), nullptr)), kInvalid),
      }},
      {"Kvlab_AdGetZeroFullValue", kHandleCode, {
          Forward(CALL(Kvlab_AdGetZeroFullValue(d, 15, Buf<void>(1), Buf<void>(2))), {Op("AdGetChMaxCount"), Op("AdGetZeroFullValue", {I(15), P(1), P(2)})}),
          Refuses("channel = n", CALL(Kvlab_AdGetZeroFullValue(d, 16, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("AdGetChMaxCount")}),
          Refuses("no analog inputs", CALL(Kvlab_AdGetZeroFullValue(d, 0, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("AdGetChMaxCount")})
              .Count("AdGetChMaxCount", 0),
          Refuses("zero null", CALL(Kvlab_AdGetZeroFullValue(d, 0, nullptr, Buf<void>(2))), kInvalid),
          Refuses("full null", CALL(Kvlab_AdGetZeroFullValue(d, 0, Buf<void>(1), nullptr)), kInvalid),
      }},
      {"Kvlab_AdGetRangeCount", kHandleCodeAsCount, {Forward(CALL(Kvlab_AdGetRangeCount(d)), {Op("AdGetRangeCount")})}},
      {"Kvlab_AdGetKvlabRange", kHandleCodeAsCount, {Forward(CALL(Kvlab_AdGetKvlabRange(d, 0xFFFFFFFF)), {Op("AdGetKvlabRange", {I(0xFFFFFFFF)})})}},
      {"Kvlab_AdReset", kArgumentCode, {Forward(CALL(Kvlab_AdReset(d)), {Op("AdReset")})}},

      // Analog output
      {"Kvlab_DaGetPwlCount", kHandleCode, {
          Forward(CALL(Kvlab_DaGetPwlCount(d, Buf<int>(1))), {Op("DaGetPwlCount", {P(1)})}),
          Passes("null count handed on", CALL(Kvlab_DaGetPwlCount(d, nullptr)), {Op("DaGetPwlCount", {kNull})}),
      }},
      {"Kvlab_DaGetPwlCode", kHandleCode, {
          Forward(CALL(Kvlab_DaGetPwlCode(d, 3, 0xFFFFFFFF, Buf<int>(1))), {Op("DaGetPwlCode", {I(3), I(0xFFFFFFFF), P(1)})}),
      }},
      {"Kvlab_DaSetOutMode", kHandleCode, {Forward(CALL(Kvlab_DaSetOutMode(d, a1, a2, a3)), {Op("DaSetOutMode", {I(a1), I(a2), I(a3)})})}},
      {"Kvlab_DaGetOutMode", kHandleCode, {
          Forward(CALL(Kvlab_DaGetOutMode(d, 11, Buf<void>(1), Buf<void>(2))), {Op("DaGetChMaxCount"), Op("DaGetOutMode", {I(11), P(1), P(2)})}),
          Refuses("channel = n", CALL(Kvlab_DaGetOutMode(d, 12, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("out1 null", CALL(Kvlab_DaGetOutMode(d, 0, nullptr, Buf<void>(2))), kInvalid),
          Refuses("out2 null", CALL(Kvlab_DaGetOutMode(d, 0, Buf<void>(1), nullptr)), kInvalid),
      }},
      {"Kvlab_DaWriteOnce", kHandleCode, {Forward(CALL(Kvlab_DaWriteOnce(d, a1, -10.5)), {Op("DaWriteOnce", {I(a1), D(-10.5)})})}},
      {"Kvlab_DaFifoGetGroupCount", kHandleCodeAsCount, {Forward(CALL(Kvlab_DaFifoGetGroupCount(d)), {Op("DaFifoGetGroupCount")})}},
      {"Kvlab_DaFifoSetChRange", kHandleCode, {Forward(CALL(Kvlab_DaFifoSetChRange(d, a1, a2, a3)), {Op("DaFifoSetChRange", {I(a1), I(a2), I(a3)})})}},
      {"Kvlab_DaFifoGetChRange", kHandleCode, {
          Forward(CALL(Kvlab_DaFifoGetChRange(d, 4, 7, Buf<void>(1))),
                  {Op("DaFifoGetGroupCount"), Op("DaFifoGetGroupChMaxCount", {I(4)}), Op("DaFifoGetChRange", {I(4), I(7), P(1)})}),
          Passes("n 0", CALL(Kvlab_DaFifoGetChRange(d, 0, 0, Buf<void>(1))),
                 {Op("DaFifoGetGroupCount"), Op("DaFifoGetGroupChMaxCount", {I(0)}), Op("DaFifoGetChRange", {I(0), I(0), P(1)})}),
          // The not-supported code, read as a count, is a bound no n exceeds.
          Passes("a group count of 0x80000006", CALL(Kvlab_DaFifoGetChRange(d, 4, 1000, Buf<void>(1))),
                 {Op("DaFifoGetGroupCount"), Op("DaFifoGetGroupChMaxCount", {I(4)}), Op("DaFifoGetChRange", {I(4), I(1000), P(1)})})
              .Count("DaFifoGetGroupChMaxCount", static_cast<int>(KVLAB_E_NOT_SUPPORTED)),
          Refuses("group = group count", CALL(Kvlab_DaFifoGetChRange(d, 5, 7, Buf<void>(1))), kInvalid, {Op("DaFifoGetGroupCount")}),
          Refuses("n above the group's channels", CALL(Kvlab_DaFifoGetChRange(d, 4, 8, Buf<void>(1))), kInvalid,
                  {Op("DaFifoGetGroupCount"), Op("DaFifoGetGroupChMaxCount", {I(4)})}),
          Refuses("out null", CALL(Kvlab_DaFifoGetChRange(d, 4, 7, nullptr)), kInvalid),
      }},
      {"Kvlab_DaFifoEnable", kHandleCode, {Forward(CALL(Kvlab_DaFifoEnable(d, a1)), {Op("DaFifoEnable", {I(a1)})})}},
      {"Kvlab_DaFifoWriteValue", kHandleCode, {Forward(CALL(Kvlab_DaFifoWriteValue(d, a1, a2, a3)), {Op("DaFifoWriteValue", {I(a1), I(a2), I(a3)})})}},
      {"Kvlab_DaFifoUsedSizeBC", kHandleCode, {Forward(CALL(Kvlab_DaFifoUsedSizeBC(d, a1, a2)), {Op("DaFifoUsedSizeBC", {I(a1), I(a2)})})}},
      {"Kvlab_DaFifoGetMaxSizeBC", kHandleCode, {Forward(CALL(Kvlab_DaFifoGetMaxSizeBC(d, a1, a2)), {Op("DaFifoGetMaxSizeBC", {I(a1), I(a2)})})}},
      {"Kvlab_DaFifoDataSizeBC", kHandleCode, {Forward(CALL(Kvlab_DaFifoDataSizeBC(d, a1)), {Op("DaFifoDataSizeBC", {I(a1)})})}},
      {"Kvlab_DaSetFreq", kHandleCode, {Forward(CALL(Kvlab_DaSetFreq(d, a1, 1234.5)), {Op("DaSetFreq", {I(a1), D(1234.5)})})}},
      {"Kvlab_DaGetFreq", kHandleCodeAsFrequency, {Forward(CALL(Kvlab_DaGetFreq(d, a1)), {Op("DaGetFreq", {I(a1)})})}},
      {"Kvlab_DaClkStart", kHandleCode, {Forward(CALL(Kvlab_DaClkStart(d, a1, a2)), {Op("DaClkStart", {I(a1), I(a2)})})}},
      {"Kvlab_DaFifoSetAutoOutSizeBC", kHandleCode, {
          Forward(CALL(Kvlab_DaFifoSetAutoOutSizeBC(d, a1, a2)), {Op("DaFifoSetAutoOutSizeBC", {I(a1), I(a2)})}),
      }},
      {"Kvlab_DaFifoGetAutoOutSizeBC", kHandleCode, {
          Forward(CALL(Kvlab_DaFifoGetAutoOutSizeBC(d, 4, Buf<void>(1))), {Op("DaFifoGetGroupCount"), Op("DaFifoGetAutoOutSizeBC", {I(4), P(1)})}),
          Refuses("group = group count", CALL(Kvlab_DaFifoGetAutoOutSizeBC(d, 5, Buf<void>(1))), kInvalid, {Op("DaFifoGetGroupCount")}),
          Refuses("out null", CALL(Kvlab_DaFifoGetAutoOutSizeBC(d, 4, nullptr)), kInvalid),
      }},
      {"Kvlab_DaFifoGetGroupChMaxCount", kHandleCodeAsCount, {
          Forward(CALL(Kvlab_DaFifoGetGroupChMaxCount(d, 0xFFFFFFFF)), {Op("DaFifoGetGroupChMaxCount", {I(0xFFFFFFFF)})}),
      }},
      {"Kvlab_DaSetWaveAmp", kHandleCode, {
          Forward(CALL(Kvlab_DaSetWaveAmp(d, a1, a2, Buf<void>(1), Buf<void>(2), a5)), {Op("DaSetWaveAmp", {I(a1), I(a2), P(1), P(2), I(a5)})}),
          Refuses("third null", CALL(Kvlab_DaSetWaveAmp(d, a1, a2, nullptr, Buf<void>(2), a5)), kInvalid),
          Refuses("fourth null", CALL(Kvlab_DaSetWaveAmp(d, a1, a2, Buf<void>(1), nullptr, a5)), kInvalid),
      }},
      {"Kvlab_DaGetWaveAmp", kHandleCode, {
          Forward(CALL(Kvlab_DaGetWaveAmp(d, 2, 10, Buf<void>(1), Buf<void>(2))), {Op("DaGetChMaxCount"), Op("DaGetWaveAmp", {I(2), I(10), P(1), P(2)})}),
          Passes("all outputs", CALL(Kvlab_DaGetWaveAmp(d, 0, 12, Buf<void>(1), Buf<void>(2))), {Op("DaGetChMaxCount"), Op("DaGetWaveAmp", {I(0), I(12), P(1), P(2)})}),
          Passes("the last output", CALL(Kvlab_DaGetWaveAmp(d, 11, 1, Buf<void>(1), Buf<void>(2))), {Op("DaGetChMaxCount"), Op("DaGetWaveAmp", {I(11), I(1), P(1), P(2)})}),
          Refuses("n 0", CALL(Kvlab_DaGetWaveAmp(d, 0, 0, Buf<void>(1), Buf<void>(2))), kInvalid),
          Refuses("first + n = n + 1", CALL(Kvlab_DaGetWaveAmp(d, 2, 11, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("first = n", CALL(Kvlab_DaGetWaveAmp(d, 12, 1, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("sum wraps", CALL(Kvlab_DaGetWaveAmp(d, 1, 0xFFFFFFFF, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("first 2^32-1", CALL(Kvlab_DaGetWaveAmp(d, 0xFFFFFFFF, 1, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("out1 null", CALL(Kvlab_DaGetWaveAmp(d, 0, 1, nullptr, Buf<void>(2))), kInvalid),
          Refuses("out2 null", CALL(Kvlab_DaGetWaveAmp(d, 0, 1, Buf<void>(1), nullptr)), kInvalid),
      }},
      {"Kvlab_RomDaSetPwlValue", kHandleCode, {
          Forward(CALL(Kvlab_RomDaSetPwlValue(d, a1, 11, a2, 0.125)), {Op("DaGetChMaxCount"), Op("RomDaSetPwlValue", {I(a1), I(11), I(a2), D(0.125)})}),
          Refuses("channel = n", CALL(Kvlab_RomDaSetPwlValue(d, 0, 12, 0, 0.125)), kInvalid, {Op("DaGetChMaxCount")}),
      }},
      {"Kvlab_RomDaGetPwlValue", kHandleCode, {
          Forward(CALL(Kvlab_RomDaGetPwlValue(d, 11, a1, Buf<void>(1), Buf<void>(2))), {Op("DaGetChMaxCount"), Op("RomDaGetPwlValue", {I(11), I(a1), P(1), P(2)})}),
          Refuses("channel = n", CALL(Kvlab_RomDaGetPwlValue(d, 12, 0, Buf<void>(1), Buf<void>(2))), kInvalid, {Op("DaGetChMaxCount")}),
          Refuses("out1 null", CALL(Kvlab_RomDaGetPwlValue(d, 0, 0, nullptr, Buf<void>(2))), kInvalid),
          Refuses("out2 null", CALL(Kvlab_RomDaGetPwlValue(d, 0, 0, Buf<void>(1), nullptr)), kInvalid),
      }},
      {"Kvlab_DaSetWaveAdj", kHandleCode, {Forward(CALL(Kvlab_DaSetWaveAdj(d, a1, a2, a3, a4)), {Op("DaSetWaveAdj", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_DaGetWaveAdj", kHandleCode, {Forward(CALL(Kvlab_DaGetWaveAdj(d, a1, a2, a3, a4)), {Op("DaGetWaveAdj", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_RomDaGetPwlValueAll", kHandleCode, {Forward(CALL(Kvlab_RomDaGetPwlValueAll(d)), {Op("RomDaGetPwlValueAll")})}},
      {"Kvlab_DaGetPwlValue", kHandleCode, {Forward(CALL(Kvlab_DaGetPwlValue(d, a1, a2, a3, a4)), {Op("DaGetPwlValue", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_DaEnableOut", kHandleCode, {Forward(CALL(Kvlab_DaEnableOut(d, a1)), {Op("DaEnableOut", {I(a1)})})}},

      // Counters and encoders
      {"Kvlab_CtSetBufferChRange", kHandleCode, {Forward(CALL(Kvlab_CtSetBufferChRange(d, 5, 9)), {Op("CtSetBufferChRange", {I(5), I(9)})})}},
      {"Kvlab_EcSetBufferChRange", kHandleCode, {Forward(CALL(Kvlab_EcSetBufferChRange(d, 5, 9)), {Op("EcSetBufferChRange", {I(5), I(9)})})}},
      {"Kvlab_CtSetModeAll", kHandleCode, {
          Forward(CALL(Kvlab_CtSetModeAll(d, 8, Buf<void>(1))), {Op("CtGetChMaxCount"), Op("CtSetModeAll", {I(8), P(1)})}),
          Passes("n 0", CALL(Kvlab_CtSetModeAll(d, 0, Buf<void>(1))), {Op("CtGetChMaxCount"), Op("CtSetModeAll", {I(0), P(1)})}),
          Refuses("n above the count", CALL(Kvlab_CtSetModeAll(d, 9, Buf<void>(1))), kInvalid, {Op("CtGetChMaxCount")}),
          Refuses("modes null", CALL(Kvlab_CtSetModeAll(d, 8, nullptr)), kInvalid),
      }},
      {"Kvlab_CtGetModeAll", kHandleCode, {
          Forward(CALL(Kvlab_CtGetModeAll(d, 8, Buf<void>(1))), {Op("CtGetChMaxCount"), Op("CtGetModeAll", {I(8), P(1)})}),
          Refuses("n above the count", CALL(Kvlab_CtGetModeAll(d, 9, Buf<void>(1))), kInvalid, {Op("CtGetChMaxCount")}),
          Refuses("modes null", CALL(Kvlab_CtGetModeAll(d, 8, nullptr)), kInvalid),
      }},
      {"Kvlab_CtSetFreqBase", kHandleCode, {
          Forward(CALL(Kvlab_CtSetFreqBase(d, 7, 1e6)), {Op("CtGetChMaxCount"), Op("CtSetFreqBase", {I(7), D(1e6)})}),
          Refuses("channel = n", CALL(Kvlab_CtSetFreqBase(d, 8, 1e6)), kInvalid, {Op("CtGetChMaxCount")}),
      }},
      {"Kvlab_CtGetFreqBase", kHandleCode, {
          Forward(CALL(Kvlab_CtGetFreqBase(d, 7, Buf<void>(1))), {Op("CtGetChMaxCount"), Op("CtGetFreqBase", {I(7), P(1)})}),
          Refuses("channel = n", CALL(Kvlab_CtGetFreqBase(d, 8, Buf<void>(1))), kInvalid, {Op("CtGetChMaxCount")}),
          Refuses("freqBase null", CALL(Kvlab_CtGetFreqBase(d, 7, nullptr)), kInvalid),
      }},
      {"Kvlab_CtSetFilter", kHandleCode, {
          Forward(CALL(Kvlab_CtSetFilter(d, 7, a1)), {Op("CtGetChMaxCount"), Op("CtSetFilter", {I(7), I(a1)})}),
          Refuses("channel = n", CALL(Kvlab_CtSetFilter(d, 8, a1)), kInvalid, {Op("CtGetChMaxCount")}),
      }},
      {"Kvlab_CtGetFilter", kHandleCode, {
          Forward(CALL(Kvlab_CtGetFilter(d, 7, Buf<void>(1))), {Op("CtGetChMaxCount"), Op("CtGetFilter", {I(7), P(1)})}),
          Refuses("channel = n", CALL(Kvlab_CtGetFilter(d, 8, Buf<void>(1))), kInvalid, {Op("CtGetChMaxCount")}),
          Refuses("filter null", CALL(Kvlab_CtGetFilter(d, 7, nullptr)), kInvalid),
      }},
      {"Kvlab_CtClearAll", kHandleCode, {Forward(CALL(Kvlab_CtClearAll(d, a1, a2)), {Op("CtClearAll", {I(a1), I(a2)})})}},
      {"Kvlab_CtGetFreqBaseRange", kHandleCode, {Forward(CALL(Kvlab_CtGetFreqBaseRange(d, a1, a2)), {Op("CtGetFreqBaseRange", {I(a1), I(a2)})})}},
      {"Kvlab_CtReadOnce", kHandleCode, {Forward(CALL(Kvlab_CtReadOnce(d, a1, a2, a3, a4)), {Op("CtReadOnce", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_EcClear", kHandleCode, {Forward(CALL(Kvlab_EcClear(d, a1, a2)), {Op("EcClear", {I(a1), I(a2)})})}},
      {"Kvlab_EcClearAll", kHandleCode, {Forward(CALL(Kvlab_EcClearAll(d, a1, a2)), {Op("EcClear", {I(a1), I(a2)})})}},
      {"Kvlab_EcReadOnce", kHandleCode, {Forward(CALL(Kvlab_EcReadOnce(d, a1, a2, a3, a4)), {Op("EcReadOnce", {I(a1), I(a2), I(a3), I(a4)})})}},

      // PWM outputs
      {"Kvlab_PwmSetCount", kHandleCode, {Forward(CALL(Kvlab_PwmSetCount(d, a1, a2)), {Op("PwmSetCount", {I(a1), I(a2)})})}},
      {"Kvlab_PwmSetBaseClk", kHandleCode, {Forward(CALL(Kvlab_PwmSetBaseClk(d, 2.5e7, a2, a3, a4)), {Op("PwmSetBaseClk", {D(2.5e7), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_PwmIsOver", kHandleCode, {Forward(CALL(Kvlab_PwmIsOver(d, a1, a2)), {Op("PwmIsOver", {I(a1), I(a2)})})}},
      {"Kvlab_PwmSetPulse", kHandleCode, {
          Forward(CALL(Kvlab_PwmSetPulse(d, a1, 0.25, 0.75, a4, a5)), {Op("PwmSetPulse", {I(a1), D(0.25), D(0.75), I(a4), I(a5)})}),
      }},
      {"Kvlab_PwmSetPhase", kHandleCode, {Forward(CALL(Kvlab_PwmSetPhase(d, a1, a2)), {Op("PwmSetPhase", {I(a1), I(a2)})})}},
      {"Kvlab_PwmStartAll", kHandleCode, {Forward(CALL(Kvlab_PwmStartAll(d, a1, a2)), {Op("PwmStartAll", {I(a1), I(a2)})})}},
      {"Kvlab_PwmGetMaxBaseClk", kHandleCode, {
          Forward(CALL(Kvlab_PwmGetMaxBaseClk(d, Buf<void>(1))), {Op("PwmGetMaxBaseClk", {P(1)})}),
          Refuses("out null", CALL(Kvlab_PwmGetMaxBaseClk(d, nullptr)), kInvalid),
      }},

      // Acquisition and buffered data
      {"Kvlab_SetDaqGroupFreq", kHandleCode, {Forward(CALL(Kvlab_SetDaqGroupFreq(d, 5000.5)), {Op("SetDaqGroupFreq", {D(5000.5)})})}},
      {"Kvlab_GetDaqGroupFreq", kHandleCodeAsFrequency, {Forward(CALL(Kvlab_GetDaqGroupFreq(d)), {Op("GetDaqGroupFreq")})}},
      {"Kvlab_SetDaqTriCount", kHandleCode, {Forward(CALL(Kvlab_SetDaqTriCount(d, -4)), {Op("SetDaqTriCount", {I(-4)})})}},
      {"Kvlab_GetDaqTriCount", kHandleCode, {
          Forward(CALL(Kvlab_GetDaqTriCount(d, Buf<int>(1))), {Op("GetDaqTriCount", {P(1)})}),
          Refuses("count null", CALL(Kvlab_GetDaqTriCount(d, nullptr)), kHandle),
      }},
      {"Kvlab_SetDaqTriSource", kHandleCode, {Forward(CALL(Kvlab_SetDaqTriSource(d, -5)), {Op("SetDaqTriSource", {I(-5)})})}},
      {"Kvlab_GetDaqTriSource", kHandleCode, {
          Forward(CALL(Kvlab_GetDaqTriSource(d, Buf<int>(1))), {Op("GetDaqTriSource", {P(1)})}),
          Refuses("source null", CALL(Kvlab_GetDaqTriSource(d, nullptr)), kHandle),
      }},
      {"Kvlab_SetDaqTriMode", kHandleCode, {Forward(CALL(Kvlab_SetDaqTriMode(d, -6)), {Op("SetDaqTriMode", {I(-6)})})}},
      {"Kvlab_GetDaqTriMode", kHandleCode, {
          Forward(CALL(Kvlab_GetDaqTriMode(d, Buf<int>(1))), {Op("GetDaqTriMode", {P(1)})}),
          Refuses("mode null", CALL(Kvlab_GetDaqTriMode(d, nullptr)), kHandle),
      }},
      {"Kvlab_SetDaqClkSource", kHandleCode, {Forward(CALL(Kvlab_SetDaqClkSource(d, -7)), {Op("SetDaqClkSource", {I(-7)})})}},
      {"Kvlab_GetDaqClkSource", kHandleCode, {
          Forward(CALL(Kvlab_GetDaqClkSource(d, Buf<int>(1))), {Op("GetDaqClkSource", {P(1)})}),
          Refuses("source null", CALL(Kvlab_GetDaqClkSource(d, nullptr)), kHandle),
      }},
      {"Kvlab_DaqStart", kHandleCode, {Forward(CALL(Kvlab_DaqStart(d)), {Op("DaqStart")})}},
      {"Kvlab_DaqStop", kHandleCode, {Forward(CALL(Kvlab_DaqStop(d)), {Op("DaqStop")})}},
      {"Kvlab_HFGetCanReadBytesCount", kHandleCode, {Forward(CALL(Kvlab_HFGetCanReadBytesCount(d, a1)), {Op("HFGetCanReadBytesCount", {I(a1)})})}},
      {"Kvlab_HFGetCanReadAndLostBytesCount", kHandleCode, {
          Forward(CALL(Kvlab_HFGetCanReadAndLostBytesCount(d, a1, a2)), {Op("HFGetCanReadAndLostBytesCount", {I(a1), I(a2)})}),
      }},
      {"Kvlab_HFRead", kHandleCode, {Forward(CALL(Kvlab_HFRead(d, a1, a2)), {Op("HFRead", {I(a1), I(a2)})})}},
      {"Kvlab_SFGetCanReadBytesCount", kHandleCode, {
          Forward(CALL(Kvlab_SFGetCanReadBytesCount(d, Buf<unsigned>(1))), {Op("SFGetCanReadBytesCount", {P(1)})}),
          Passes("null count handed on", CALL(Kvlab_SFGetCanReadBytesCount(d, nullptr)), {Op("SFGetCanReadBytesCount", {kNull})}),
      }},
      {"Kvlab_SFRead", kHandleCode, {
          Forward(CALL(Kvlab_SFRead(d, 0xFFFFFFFF, Buf<void>(1), Buf<unsigned>(2))), {Op("SFRead", {I(0xFFFFFFFF), P(1), P(2)})}),
          Passes("null pointers handed on", CALL(Kvlab_SFRead(d, 64, nullptr, nullptr)), {Op("SFRead", {I(64), kNull, kNull})}),
      }},
      {"Kvlab_GetDaqBytesCountPerTime", kHandleCode, {
          Forward(CALL(Kvlab_GetDaqBytesCountPerTime(d, Buf<unsigned>(1))), {Op("GetDaqBytesCountPerTime", {P(1)})}),
          Passes("null pointer handed on", CALL(Kvlab_GetDaqBytesCountPerTime(d, nullptr)), {Op("GetDaqBytesCountPerTime", {kNull})}),
      }},
      {"Kvlab_GetDaqBytesCountPerS", kHandleCode, {Forward(CALL(Kvlab_GetDaqBytesCountPerS(d, a1)), {Op("GetDaqBytesCountPerS", {I(a1)})})}},
      {"Kvlab_BufferAdGetData", kHandleCode, {
          Forward(CALL(Kvlab_BufferAdGetData(d, a1, a2, a3, a4, a5, a6)), {Op("BufferAdGetData", {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6)})}),
      }},
      {"Kvlab_BufferCtGetData", kHandleCode, {
          Forward(CALL(Kvlab_BufferCtGetData(d, a1, a2, a3, a4, a5, a6)), {Op("BufferCtGetData", {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6)})}),
      }},
      {"Kvlab_BufferEcGetCode", kHandleCode, {
          Forward(CALL(Kvlab_BufferEcGetCode(d, a1, a2, a3, a4, a5)), {Op("BufferEcGetCode", {I(a1), I(a2), I(a3), I(a4), I(a5)})}),
      }},
      {"Kvlab_BufferIoGetCode", kHandleCode, {Forward(CALL(Kvlab_BufferIoGetCode(d, a1, a2, a3, a4)), {Op("BufferIoGetCode", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_BufferDiGetCode", kHandleCode, {Forward(CALL(Kvlab_BufferDiGetCode(d, a1, a2, a3, a4)), {Op("BufferDiGetCode", {I(a1), I(a2), I(a3), I(a4)})})}},
      {"Kvlab_BufferGetGcFromBc", kHandleCode, {
          Forward(CALL(Kvlab_BufferGetGcFromBc(d, 1000, Buf<unsigned>(1))), {Op("BufferGetGcFromBc", {I(1000), P(1)})}),
          Passes("null pointer handed on", CALL(Kvlab_BufferGetGcFromBc(d, 1000, nullptr)), {Op("BufferGetGcFromBc", {I(1000), kNull})}),
      }},
      // The one export that drops its operation's result.
      {"Kvlab_ReadAllValueOnce", kHandleCode, {
          Answers("forwarded, answers 0", CALL(Kvlab_ReadAllValueOnce(d, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10)), Answer(KVLAB_SUCCESS),
                  {Op("ReadAllValueOnce", {I(a1), I(a2), I(a3), I(a4), I(a5), I(a6), I(a7), I(a8), I(a9), I(a10)})}),
      }},
      {"Kvlab_GetDaqMinFreq", kHandleCodeAsFrequency, {Forward(CALL(Kvlab_GetDaqMinFreq(d)), {Op("GetDaqMinFreq")})}},
      {"Kvlab_GetDaqMaxFreq", kHandleCodeAsFrequency, {Forward(CALL(Kvlab_GetDaqMaxFreq(d)), {Op("GetDaqMaxFreq")})}},
      {"Kvlab_GetBaseFreq", kHandleCodeAsFrequency, {Forward(CALL(Kvlab_GetBaseFreq(d)), {Op("GetBaseFreq")})}},
      {"Kvlab_SetGroupCount", kHandleCode, {Forward(CALL(Kvlab_SetGroupCount(d, a1)), {Op("SetGroupCount", {I(a1)})})}},
      {"Kvlab_GetGroupCnt", kHandleCode, {Forward(CALL(Kvlab_GetGroupCnt(d, a1)), {Op("GetGroupCnt", {I(a1)})})}},
  };
  // The wrap cases turn on 32-bit arithmetic: start 1 with count -1 passes count as 0xFFFFFFFF,
  // and 1 + 0xFFFFFFFF is 0 modulo 2^32, below the 40 inputs, so only a check that compares
  // without adding refuses it as the row expects.
  return rows;
}

// The probe device, created through the real Kvlab_Create, and the probe's state, reached
// through the export it has beside its factory.
class ExportTable : public ::testing::TestWithParam<Row> {
 protected:
  // Runs once for all rows: one device serves every case, so each case must reset the probe's
  // state itself, which Prepare does.
  static void SetUpTestSuite() {
    // The whole text reaches the probe's factory, as the check on state->created below confirms,
    // and exactly one device is made for the suite.
    ASSERT_EQ(Kvlab_Create("FRAMEPROBE,7", &device), KVLAB_SUCCESS);
    // The probe kvlab loaded from the folder beside this program, not another copy.
    void* probe = dlopen(FRAME_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only for an object already loaded, so null here means
    // Kvlab_Create did not load the file at FRAME_PROBE_PATH.
    ASSERT_NE(probe, nullptr) << "kvlab did not load " << FRAME_PROBE_PATH;
    // The accessor returns the probe's State, the object the test reads the journal from and
    // writes the probe's answers into.
    const auto accessor = reinterpret_cast<frameprobe::State* (*)()>(dlsym(probe, kFrameProbeStateSymbol));
    ASSERT_NE(accessor, nullptr);
    state = accessor();
    ASSERT_EQ(state->created, std::vector<std::string>{"FRAMEPROBE,7"});
    // Kvlab still holds its own reference, so the probe stays loaded and state stays valid after
    // this.
    dlclose(probe);  // drops only the reference taken here
  }
  static void TearDownTestSuite() {
    // Deletes the device once, after every row has run; the null check covers a Kvlab_Create that
    // left device null.
    if (device != nullptr) Kvlab_Delete(device);
    device = nullptr;
  }

  // If the suite set-up stopped before state was set, each test fails here instead of
  // dereferencing null.
  void SetUp() override { ASSERT_NE(state, nullptr); }

  // The probe's answers for this case, a clean journal and fresh caller buffers.
  static void Prepare(const Case& c) {
    // Clears what earlier cases left: the journal, the last reply (monostate meaning none yet) and
    // the codes, which are replaced wholesale so that a code set for one case never reaches the
    // next.
    state->journal.clear();
    state->lastReply = std::monostate{};
    state->codes = c.codes;
    // Counts start from the defaults each time and the case's overrides are laid over them, so a
    // count of 0 set for one case affects only that case.
    state->counts = kDefaultCounts;
    for (const auto& [op, n] : c.counts) state->counts[op] = n;
    // Copied as is, unset included, so a lengthened or shortened block from one case does not
    // carry into the next.
    state->readBlock = c.readBlock;
    // Fills all eight buffers, sizeof gBuffers being 8 × 256 bytes, so ExpectBuffer sees fresh
    // memory in every case.
    std::memset(gBuffers, kUntouched, sizeof gBuffers);
  }

  // What the last operation answered, in the form an export returns it.
  static std::optional<Answer> LastReply() {
    // The last reply is a variant with monostate for none; any other alternative is rewrapped as
    // an Answer by its type, so a uint32_t code stays a code and an int stays a count.
    return std::visit(
        [](auto reply) -> std::optional<Answer> {
          // Decided at compile time for each alternative, so only the monostate branch is built
          // for monostate and Answer(reply) is never formed from it.
          if constexpr (std::is_same_v<decltype(reply), std::monostate>) {
            return std::nullopt;
          } else {
            return Answer(reply);
          }
        },
        state->lastReply);
  }

  // Shared by all rows and set once in SetUpTestSuite: device is the probe device every case
  // calls, state the probe's journal and answer settings.
  static KvlabDevice* device;
  static frameprobe::State* state;
};

KvlabDevice* ExportTable::device = nullptr;
frameprobe::State* ExportTable::state = nullptr;

// Only the first (Forward) case is used: its arguments are valid, so the null handle alone decides
// the result, and an empty journal shows the export returned before any operation, count lookups
// included.
TEST_P(ExportTable, NullHandleCallsNothing) {
  const Row& row = GetParam();
  // Prepare still runs, so journal entries from an earlier row can't make this pass or fail.
  Prepare(row.cases.front());
  EXPECT_EQ(row.cases.front().call(nullptr), row.nullAnswer);
  EXPECT_EQ(state->journal, std::vector<Call>{});
}

// Runs every case of the row in order on the one shared device; Prepare at the start of each case
// isolates it from the one before.
TEST_P(ExportTable, ReachesItsOperationsAndChecksItsArguments) {
  for (const Case& c : GetParam().cases) {
    SCOPED_TRACE(c.what);
    Prepare(c);
    // The call runs before any expectation, so the journal holds exactly the operations this one
    // call reached, the count lookups of its argument checks included.
    const Answer answer = c.call(device);
    // Vector equality compares entry by entry, so a call that reached the right operations with
    // other arguments or in another order fails.
    EXPECT_EQ(state->journal, c.journal);
    // With a fixed answer the result is compared directly; without one it must be the last
    // operation's reply unchanged, which is how a Forward case shows that what the probe returned
    // comes back out.
    if (c.answer) {
      EXPECT_EQ(answer, *c.answer);
    } else {
      const std::optional<Answer> reply = LastReply();
      // Refuses and Answers cases set an answer, so this fires only for a Passes or Forward case
      // whose last operation replied nothing.
      ASSERT_TRUE(reply.has_value()) << "the last operation answers nothing";
      EXPECT_EQ(answer, *reply);
    }
    // Buffer checks run after the answer checks, on memory as the call left it; the next Prepare
    // refills it.
    if (c.verify != nullptr) c.verify();
  }
}

// Strips the prefix by length, so every row name must start with Kvlab_; the rest, such as
// DiReadOnce, becomes the gtest parameter name, which must be unique and made of letters, digits
// and underscores.
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name).substr(std::strlen("Kvlab_")); }

// One parameterised instance per row, each running both tests.
INSTANTIATE_TEST_SUITE_P(DeviceExports, ExportTable, ::testing::ValuesIn(Rows()), RowName);

}  // namespace

// Reads names from the same table that drives the tests, so the names it gives and the exports
// tested can't differ.
std::vector<std::string> DeviceExportNames() {
  std::vector<std::string> names;
  for (const Row& row : Rows()) names.emplace_back(row.name);
  return names;
}
