/*
 * Builds the reply to one Modbus request for a simulated module by letting libmodbus write its
 * reply into a socket pair and reading the bytes back instead of sending them. Answer parses the
 * request into an Event, takes at most one matching fault, and answers register reads and writes
 * from the module's blocks and bit requests from a temporary 40-input, 40-coil mapping, copying
 * coil writes back to the module's outputs. The returned ModbusAnswer holds the frame plus any
 * delay, drop or extra-copy instructions for the caller, which does the sending.
 */
#include "modbus_responder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace rx4070sim {
namespace {

// Frees each temporary mapping on every return path.
struct MappingDeleter {
  void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};
using Mapping = std::unique_ptr<modbus_mapping_t, MappingDeleter>;

// The fields of a request that the log and the block map need.
struct Request {
  int slave = -1;
  int function = -1;
  int address = -1;
  int count = -1;
  const uint8_t* payload = nullptr;  // fn 15 / 16: the data bytes after the byte count
  int payloadLength = 0;             // bytes of payload actually present in the frame
  int byteCount = 0;                 // fn 15 / 16: the byte count the frame announces
};

// offset is the libmodbus header length, so the slave is the byte before the function. For an
// 8-byte RTU read, offset 1 and checksum 2 give end 6, enough for the address and count; any field
// the frame is too short for stays -1.
Request Parse(const uint8_t* frame, int length, int offset, int checksumLength) {
  Request r;
  const int end = length - checksumLength;
  if (end < offset + 1) return r;
  r.slave = frame[offset - 1];
  r.function = frame[offset];
  if (end >= offset + 5) {
    r.address = frame[offset + 1] << 8 | frame[offset + 2];
    r.count = frame[offset + 3] << 8 | frame[offset + 4];
  }
  // The payload length comes from the frame itself, apart from the byte count it announces.
  if ((r.function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
       r.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) &&
      end >= offset + 6) {
    r.byteCount = frame[offset + 5];
    r.payload = frame + offset + 6;
    r.payloadLength = end - (offset + 6);
  }
  return r;
}

}  // namespace

ModbusResponder::ModbusResponder() {
  // libmodbus writes into end 0; end 1 is read back.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, capture_) != 0) {
    capture_[0] = capture_[1] = -1;
    return;
  }
  // Non-blocking on the read end lets Capture's drain loop stop once the buffered reply is read.
  fcntl(capture_[1], F_SETFL, fcntl(capture_[1], F_GETFL) | O_NONBLOCK);
}

ModbusResponder::~ModbusResponder() {
  for (int fd : capture_) {
    if (fd >= 0) close(fd);
  }
}

template <typename Reply>
Bytes ModbusResponder::Capture(modbus_t* ctx, Reply reply) {
  // The context's socket is swapped only for the reply call and restored, so it keeps reading
  // requests from the real line.
  const int line = modbus_get_socket(ctx);
  modbus_set_socket(ctx, capture_[0]);
  reply();
  modbus_set_socket(ctx, line);
  Bytes frame;
  uint8_t buffer[MODBUS_MAX_ADU_LENGTH];
  // Reads until the pair is empty; when libmodbus writes nothing, as for a broadcast, the frame
  // stays empty.
  for (;;) {
    const ssize_t got = read(capture_[1], buffer, sizeof buffer);
    if (got <= 0) break;
    frame.insert(frame.end(), buffer, buffer + got);
  }
  return frame;
}

ModbusAnswer ModbusResponder::Answer(modbus_t* ctx, const uint8_t* request, int length,
                                     SimModule& module, Transport transport,
                                     const std::string& peer) {
  const int offset = modbus_get_header_length(ctx);
  const int checksumLength = transport == Transport::Rtu ? 2 : 0;
  const Request r = Parse(request, length, offset, checksumLength);

  Event event;
  event.kind = EventKind::Modbus;
  event.transport = transport;
  event.peer = peer;
  event.slave = r.slave;
  event.function = r.function;
  event.address = r.address;
  event.count = r.count;
  // Function 16 data is logged raw; function 15 coils are unpacked lowest bit first, so count 3
  // with payload byte 0x05 logs 1, 0, 1.
  if (r.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS && r.payload) {
    event.data.assign(r.payload, r.payload + r.payloadLength);
  } else if (r.function == MODBUS_FC_WRITE_MULTIPLE_COILS && r.payload && r.count > 0) {
    for (int i = 0; i < r.count && i / 8 < r.payloadLength; ++i) {
      event.data.push_back(static_cast<uint8_t>(r.payload[i / 8] >> (i % 8) & 1));
    }
  }

  ModbusAnswer answer;
  // The fault is matched on the parsed fields, which are -1 for a truncated frame and then match
  // only wildcard faults.
  const std::optional<ModbusFault> fault = module.Faults().TakeModbusFault(r.slave, r.function,
                                                                           r.address);
  // Drop and Silent build no frame, so the event is logged here with its final outcome.
  if (fault && (fault->kind == ModbusFaultKind::Drop || fault->kind == ModbusFaultKind::Silent)) {
    answer.dropConnection = fault->kind == ModbusFaultKind::Drop;
    event.outcome = answer.dropConnection ? Outcome::Dropped : Outcome::NoReply;
    module.Log().Append(std::move(event));
    return answer;
  }

  ModuleState& state = module.State();
  auto refuse = [&](int code) {
    answer.frame = Capture(ctx, [&] {
      modbus_reply_exception(ctx, request, static_cast<unsigned>(code));
    });
  };
  // libmodbus answers a register request from a mapping that holds just the addressed block.
  auto replyFromBlock = [&](const std::vector<uint16_t>& registers) {
    // A mapping that starts at the request's address and holds exactly count registers passes
    // libmodbus's range check: a read at 100 for 4 registers fills 100 to 103. If it cannot be
    // made, the frame stays empty and the request is logged as NoReply.
    Mapping map(modbus_mapping_new_start_address(0, 0, 0, 0, static_cast<unsigned>(r.address),
                                                 static_cast<unsigned>(r.count), 0, 0));
    if (!map) return;
    std::copy(registers.begin(), registers.end(), map->tab_registers);
    answer.frame = Capture(ctx, [&] { modbus_reply(ctx, request, length, map.get()); });
  };
  // An Exception fault refuses the request before any function is looked at.
  if (fault && fault->kind == ModbusFaultKind::Exception) {
    refuse(fault->exceptionCode);
  } else if (r.function == MODBUS_FC_READ_HOLDING_REGISTERS) {
    std::vector<uint16_t> registers;
    const int exception = state.ReadRegisters(r.address, r.count, registers);
    if (exception != 0) {
      refuse(exception);
    } else {
      replyFromBlock(registers);
    }
  } else if (r.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
    // The frame's own byte count must match its register count, as libmodbus checks too;
    // only then does the block change.
    std::vector<uint16_t> registers;
    int exception = 0;
    // Count 2 needs a byte count of 4 and at least 4 payload bytes; anything else is refused and
    // leaves the block unchanged.
    if (r.count < 1 || r.count > MODBUS_MAX_WRITE_REGISTERS || r.byteCount != 2 * r.count ||
        r.payloadLength < 2 * r.count) {
      exception = kExceptionIllegalValue;
    } else {
      registers.resize(static_cast<size_t>(r.count));
      for (size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<uint16_t>(r.payload[2 * i] << 8 | r.payload[2 * i + 1]);
      }
      exception = state.WriteRegisters(r.address, registers);
    }
    if (exception != 0) {
      refuse(exception);
    } else {
      replyFromBlock(registers);
    }
  } else {
    // Inputs, outputs and everything else: libmodbus answers from a mapping of the 40 inputs
    // and 40 coils, with its own exceptions for addresses, counts and functions outside it.
    Mapping map(modbus_mapping_new(kChannelCount, kChannelCount, 0, 0));
    // Built afresh for each request from the module's current inputs and outputs.
    if (map) {
      const auto inputs = state.Inputs();
      const auto outputs = state.Outputs();
      std::copy(inputs.begin(), inputs.end(), map->tab_input_bits);
      std::copy(outputs.begin(), outputs.end(), map->tab_bits);
      answer.frame = Capture(ctx, [&] { modbus_reply(ctx, request, length, map.get()); });
      // An exception reply has the high bit of its function code set; a refused write leaves the
      // module's outputs unchanged.
      const bool refused = answer.frame.size() > static_cast<size_t>(offset) &&
                           (answer.frame[offset] & 0x80) != 0;
      // libmodbus applied the write to the temporary map; it is copied back from there. A
      // single-coil request's count field holds the coil value, so only the bit at the address is
      // taken.
      if (!refused && r.address >= 0) {
        if (r.function == MODBUS_FC_WRITE_MULTIPLE_COILS && r.count > 0) {
          state.WriteOutputs(r.address, std::vector<uint8_t>(map->tab_bits + r.address,
                                                             map->tab_bits + r.address + r.count));
        } else if (r.function == MODBUS_FC_WRITE_SINGLE_COIL) {
          state.WriteOutputs(r.address, {map->tab_bits[r.address]});
        }
      }
    }
  }

  // A broadcast on a serial line is answered by nobody; libmodbus captures nothing for it.
  const bool refused = answer.frame.size() > static_cast<size_t>(offset) + 1 &&
                       (answer.frame[offset] & 0x80) != 0;
  // The extra byte required above makes sure the exception code is present before it is read.
  if (refused) {
    event.outcome = Outcome::Exception;
    event.exceptionCode = answer.frame[offset + 1];
  } else if (answer.frame.empty()) {
    event.outcome = Outcome::NoReply;
  }
  // A Delay keeps the frame intact and leaves the waiting to the caller; a refused request still
  // logs as Exception.
  if (fault && fault->kind == ModbusFaultKind::Delay) {
    answer.delay = fault->delay;
    answer.losesRequestsWhileLate = fault->losesRequestsWhileLate;
    answer.held = fault->held;
    if (!refused) event.outcome = Outcome::Delayed;
  } else if (fault && transport == Transport::Rtu && !answer.frame.empty() &&
             (fault->kind == ModbusFaultKind::Duplicate ||
              fault->kind == ModbusFaultKind::DamagedCopyFirst)) {
    // Duplicate and DamagedCopyFirst apply only on RTU with a frame; on TCP these faults leave the
    // normal answer.
    answer.followingGap = fault->delay;
    if (fault->kind == ModbusFaultKind::DamagedCopyFirst) {
      answer.following.push_back(answer.frame);
      // The first frame goes out with its last CRC byte inverted and the intact copy follows it.
      answer.frame.back() = static_cast<uint8_t>(answer.frame.back() ^ 0xFF);
    } else {
      // copies below 1 still give one copy.
      answer.following.assign(static_cast<size_t>(std::max(fault->copies, 1)), answer.frame);
    }
    event.outcome = Outcome::Duplicated;
  } else if (fault && fault->kind == ModbusFaultKind::Corrupt && !answer.frame.empty()) {
    // TCP: another transaction id; RTU: a CRC that does not match.
    if (transport == Transport::Tcp) {
      // Byte 1 is the low byte of the transaction id, so the client sees an answer to another
      // transaction.
      answer.frame[1] = static_cast<uint8_t>(answer.frame[1] ^ 0x5A);
    } else {
      answer.frame.back() = static_cast<uint8_t>(answer.frame.back() ^ 0xFF);
    }
    event.outcome = Outcome::Corrupted;
  }
  // Logged after the faults are applied, so the outcome matches what the caller is told to send.
  module.Log().Append(std::move(event));
  return answer;
}

}  // namespace rx4070sim
