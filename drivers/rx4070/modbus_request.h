#pragma once
// What every Modbus request of the device shares: the locks, the per-request settings, the
// recovery from late and repeated replies and the mapping of a failure to a result code.
#include <chrono>
#include <mutex>

#include "rx4070_dev.h"

// The Modbus error mapping. errorNumber is errno right after the failed library call; the two
// columns differ only for a bad CRC and for numbers the table does not list.
KvError MapModbusError(int errorNumber, ModbusDirection direction);

// The numbers that mean the TCP session is gone (reset, broken pipe, not connected, closed
// descriptor, refused): the "no connection" row of the mapping.
bool IsConnectionLost(int errorNumber);

// Whether a failed request may leave an answer on its way, its own or one of a request before:
// every failure but the module's own exception answer and the library's refusals made before
// anything was sent.
bool MayLeaveAnswerBehind(int errorNumber);

// Whether the library's failure is a well-formed exception answer of the module.
bool IsExceptionAnswer(int errorNumber);

// Whether a serial line can address a slave id: 0 is the broadcast that every module on the
// line takes, and 248 to 255 are reserved.
bool IsSerialSlaveId(int id);

// The bytes of a request and of its normal answer on a serial line (slave id to CRC), by the
// answer's shape; an exception answer has kExceptionAnswerBytes.
int RequestBytes(ReplyShape shape);
int AnswerBytes(ReplyShape shape);
inline constexpr int kExceptionAnswerBytes = 5;

// Whether an answer of answerBytes, whole after took from the moment its request of
// requestBytes was handed to the port, came too soon to be that request's answer. At the line's
// rate the request's bytes must all have left, the 3.5 characters of silence with which a
// module begins every answer passed, and the answer's bytes all come; nine tenths of that time
// are asked for, room for a clock that runs a little fast (a busy machine only makes an answer
// later). To that comes what the module has been seen to need beyond the line's time, work
// (zero when not known), less the larger of a tenth of it and kWorkJitter: the module never
// answered sooner. Never true when the character time and the work are both unknown (zero).
bool CameTooSoon(std::chrono::steady_clock::duration took, int requestBytes, int answerBytes,
                 std::chrono::nanoseconds character,
                 std::chrono::nanoseconds work = std::chrono::nanoseconds(0));
inline constexpr std::chrono::milliseconds kWorkJitter{5};

// One request on the device's Modbus connection, for as long as the object lives: it holds the
// device's connection lock and, on a serial line, the port's request lock (taken after it), and
// the connection's response time-out and slave id are the device's. With no connection,
// context() is null and the library refuses the request.
//
// On a serial line nothing in a reply names its request: the library takes any reply of the
// request's slave, function and size. A slave is therefore out of step, and nothing of its data
// is believed, once more may come from it than was asked for:
// - a request of it failed in a way that may leave an answer to come (a time-out, a bad CRC, a
//   reply of another slave, function or size);
// - the line held bytes that nobody asked for when its request was about to go out (a late or
//   repeated answer, noise): they are discarded;
// - its answer, of the shape of the request before (whose answer may come twice), was whole
//   sooner than the slave can answer (CameTooSoon): it began before the request had left the
//   port and the 3.5 characters of silence passed, or it came sooner than the module has ever
//   needed and more comes from the line before the module's own answer could have come (when
//   nothing does, the module is quicker than it was seen to be, on a busy machine say, and the
//   answer is taken), or more from the line already follows it. It is not taken. The slave is
//   brought back in step and the request made once more, within the same call; when that
//   cannot be, or the second try has no answer of the module either, the request fails as one
//   whose reply was not its answer ("Invalid data": 0x80000014 on a read, 0x8000001F on a
//   write).
// An answer of a shape other than the request before's cannot be a repeat, and the library
// takes no other: it is the request's own, however soon it came. Such answers (and the step
// exchanges' own) show how fast the line and each slave really are. The line's rate holds until
// one of them comes sooner than the rate allows (a pseudo-terminal, a USB device that ignores
// the rate, a tunnel to a faster line); from then on only the slave's own quickest answer
// bounds how soon an answer can come. A module answers only after a request has reached it:
// a copy that comes later than the bound, while the module still works on the request, looks
// like the answer to every master on any line and cannot be told from it. Against a module that
// answers at once that leaves copies that begin more than 3.5 characters after the request has
// left (at 9600 baud 3.6 ms, at 115200 baud 0.3 ms); against a module seen to need W beyond the
// line's time, copies whole within the last tenth of W (at least the last 5 ms) before its
// answer, and copies that come later than its answer would, the module holding its answer back
// behind the copy. Such a copy is taken by one call; the module's own answer then comes too
// soon for the next request's, and that call brings the line back in step: one call wrong, not
// a line one answer behind for good.
// Before the slave's next request goes out, whichever device makes it, a step exchange brings
// it back in step: a read whose answer no request sent to the slave since it went out of step
// can have, nor the request just before (whose answer may come twice). Its shape was not sent
// to the slave since then, and for an exception answer to count, neither was its function; the
// slave's record keeps every shape sent since then, none forgotten. The line is first left to
// fall silent, so that a backlog of old answers drains. Where no such read is left, nothing goes
// out until the slave has had no request, and the line no whole frame of it that nobody asked
// for, for five response time-outs: nothing earlier of it can still arrive then. Noise, and
// other slaves' frames and errors, do not put that moment off: a module switched on again on a
// noisy line, or beside a module with errors, is back then.
//
// A call makes at most three step exchanges and starts none once two response time-outs have
// passed since it began, so it takes at most about four response time-outs. A request that does
// not go out because its slave could not be brought back in step returns 0x8000000A, the
// time-out, in both columns, and prints the library's text for a time-out: it had no answer of
// its own within its time, as if the module had not answered, and it was never sent, so nothing
// of it happened on the module. Such a call returns no sooner than a response time-out after it
// began, with the locks given back meanwhile, so that a caller that polls at once neither spins
// nor keeps the line from the port's other devices. The port's request lock serves its callers
// in the order they asked for it. (The step read's own failure is not passed on: mapped as the
// request's, a write that never went out would read as a bad checksum on a write or an illegal
// address of its own.)
//
//   RX4070Dev::RequestScope request(*this, ModbusDirection::Read, {MODBUS_FC_READ_HOLDING_REGISTERS, 4});
//   if (request.Refusal() != Success) return request.Refusal();
//   int count;
//   KvError result;
//   do {
//     count = request.ReadRegisters(...);
//     result = request.Finish(count);
//   } while (request.Again());
class RX4070Dev::RequestScope {
 public:
  // direction: the column of the error mapping; shape: what the request's reply looks like.
  RequestScope(RX4070Dev& device, ModbusDirection direction, ReplyShape shape);
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  modbus_t* context() const { return context_; }
  // Success when the request may go out. Otherwise the request is not made and this is its
  // result: 0x80000002 for a slave id the connection cannot carry (a serial device's id outside
  // 1 to 247), which would go out as a broadcast or with the id of the request before; or
  // 0x8000000A for a slave that could not be brought back in step.
  KvError Refusal() const { return refusal_; }

  // Call right after the library call with what it returned, before anything can change errno.
  // Success when the request had its own answer. Otherwise prints the library's text, maps the
  // number, and deals with what the failure leaves on the connection (an answer still to come;
  // a dead TCP session is closed so the keeper restores it).
  KvError Finish(int result);
  // After Finish: true when the request is to be made once more, its slave brought back in step
  // (the answer came too soon to be its own). Once a call at most.
  bool Again();
  // Gives the locks back and, for a request that never went out, waits out its time.
  ~RequestScope();

  // The requests, each as the library's call of that name makes it: the same bytes on the
  // wire, result, errno and data. On a serial line the request is written, the time taken once
  // it has left the port, and then its answer read and checked as the library checks it (the
  // library's calls write and read in one, and a thread held up before their write would time
  // an answer from too early a moment).
  int ReadInputBits(int address, int count, uint8_t* states);
  int ReadRegisters(int address, int count, uint16_t* registers);
  int WriteBits(int address, int count, const uint8_t* states);
  int WriteRegisters(int address, int count, const uint16_t* registers);

 private:
  // Prints the text of the number and maps it.
  KvError Report(int errorNumber) const;
  // The failure of a TCP request.
  KvError Failed(int errorNumber);
  // On a serial line: what the request's own exchange left, its result otherwise as Finish.
  KvError FinishSerial(int result, int errorNumber);
  // Over TCP: reads the late replies of requests before off the connection, for no longer than
  // they may come and than timeoutMs, which it shortens by the time waited. Timeout when the
  // request is not to be sent.
  KvError AwaitLateReplies(unsigned& timeoutMs);
  // On a serial line: brings the request's slave back in step when it is out of step.
  KvError BringInStep();
  // On a serial line: writes request (slave id to the last data byte; the library adds the
  // CRC), waits until it has left the port and reads the answer into answer, checked against
  // the request. The answer's count as the library's check gives it, or -1 with errno.
  int Exchange(const uint8_t* request, int length, uint8_t* answer);
  // Whether a request of count values is made in two steps here: on a serial line with a
  // connection, and with a count the library takes (otherwise its own call refuses it).
  bool TwoSteps(int count, int most) const;

  RX4070Dev& device_;
  const ModbusDirection direction_;
  const ReplyShape shape_;
  std::unique_lock<FairMutex> connectionLock_;
  std::unique_lock<FairMutex> requestLock_;
  modbus_t* context_;
  KvError refusal_ = Success;
  const std::chrono::steady_clock::time_point begun_;
  std::chrono::steady_clock::time_point sent_;  // when the request was handed to the port
  std::chrono::steady_clock::time_point left_;  // when it had left the port (written, drained)
  bool waitingWhenLeft_ = false;                // bytes were on the line then
  int stepExchanges_ = 0;                       // of this call
  bool again_ = false;                          // the answer came too soon; not made again yet
  bool madeAgain_ = false;
  KvError firstOutcome_ = Success;              // of the request's first try
  bool waitOut_ = false;                        // never went out: returns a time-out after it
};
