// The 40 digital inputs (function 2) and 40 outputs (function 15), one byte 0 or 1 per channel,
// input and output i at Modbus address i; and the module's channel range (block 0x21).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "modbus_request.h"
#include "parameter_blocks.h"
#include "rx4070_dev.h"

namespace {

constexpr int kChannelCount = 40;

}  // namespace

// The range has been checked against the channel counts by kvlab. states must not be null, also
// when the device is called directly.
KvError RX4070Dev::DiReadOnce(int start, int count, uint8_t* states) {
  if (states == nullptr) return InvalidArgument;
  // The reply carries one bit per input.
  RequestScope request(*this, ModbusDirection::Read, {MODBUS_FC_READ_DISCRETE_INPUTS, count / 8 + (count % 8 != 0)});
  if (request.Refusal() != Success) return request.Refusal();
  KvError result;
  do {
    result = request.Finish(request.ReadInputBits(start, count, states));
  } while (request.Again());
  return result;
}

KvError RX4070Dev::DoWriteOnce(int start, int count, const uint8_t* states) {
  if (states == nullptr) return InvalidArgument;
  RequestScope request(*this, ModbusDirection::Write, {MODBUS_FC_WRITE_MULTIPLE_COILS, count});
  if (request.Refusal() != Success) return request.Refusal();
  if (request.context() == nullptr) return ConnectFailed;
  KvError result;
  do {
    result = request.Finish(request.WriteBits(start, count, states));
  } while (request.Again());
  return result;
}

int RX4070Dev::DiGetChMaxCount() { return kChannelCount; }

int RX4070Dev::DoGetChMaxCount() { return kChannelCount; }

// The bytes are the first and the last channel, each cut to 8 bits: an empty range at 0 writes
// {0, 255}. The bound is taken without wrap-around, so that a huge first channel cannot pass.
KvError RX4070Dev::DiSetBufferChRange(unsigned first, unsigned count) {
  const uint64_t inputs = static_cast<uint64_t>(std::max(DiGetChMaxCount(), 0));
  if (static_cast<uint64_t>(first) + count > inputs) return InvalidArgument;
  const unsigned last = first + count - 1;
  const std::vector<uint8_t> block{static_cast<uint8_t>(first & 0xFF), static_cast<uint8_t>(last & 0xFF)};
  return MDWritefn16(rx4070::kWriteDiChRange.address, block);
}
