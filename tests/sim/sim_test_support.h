/*
 * Gives simulator tests two plain clients: a loopback UDP socket that sends a datagram and waits
 * for one reply, and a libmodbus TCP master that moves byte blocks as 16-bit registers, high byte
 * first. Fields splits a comma-separated reply for checking. Each client owns its socket or
 * libmodbus context, releases it in its destructor and cannot be copied. TcpMaster connects in its
 * constructor, and callers check Connected before reading or writing.
 */
#pragma once
// Plain clients for the simulator tests: UDP datagrams over loopback and a libmodbus master.
#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

// Fields of a comma-separated reply, empty ones kept.
inline std::vector<std::string> Fields(const std::string& text) {
  // Starting with one empty field means an empty text gives one empty field, and "a,,b," gives
  // "a", "", "b", "".
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

inline void SetResponseTimeout(modbus_t* ctx, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  // libmodbus takes whole seconds plus microseconds, so 1500 ms becomes 1 s and 500000 us.
  modbus_set_response_timeout(ctx, static_cast<uint32_t>(ms / 1000),
                              static_cast<uint32_t>(ms % 1000 * 1000));
}

struct Datagram {
  std::string bytes;
  std::string source;  // sender address, without the port
  int sourcePort = 0;
};

// A UDP socket on loopback (optionally bound), closed when it goes.
class UdpClient {
 public:
  // A bind port of 0 lets the system pick a free port, which a receiver sees as the reply's source
  // port.
  explicit UdpClient(const std::string& bindAddress = "127.0.0.1", int bindPort = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(bindPort));
    inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  ~UdpClient() { close(fd_); }
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  bool Send(const std::string& address, int port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  // One datagram within the time, or nothing.
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout) {
    pollfd wait{fd_, POLLIN, 0};
    // A timeout (0) or a poll error (-1) both give nothing.
    if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    // A datagram longer than 2048 bytes is cut to the buffer size by recvfrom.
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &length);
    if (got < 0) return std::nullopt;
    Datagram datagram;
    datagram.bytes.assign(buffer, static_cast<size_t>(got));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram.source = text;
    datagram.sourcePort = ntohs(from.sin_port);
    return datagram;
  }

  std::optional<Datagram> Exchange(const std::string& address, int port, const std::string& bytes,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // The first datagram from any sender within the timeout counts as the reply.
    if (!Send(address, port, bytes)) return std::nullopt;
    return Receive(timeout);
  }

 private:
  int fd_ = -1;
};

// A libmodbus TCP master, connected on construction.
class TcpMaster {
 public:
  TcpMaster(const std::string& address, int port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    ctx_ = modbus_new_tcp(address.c_str(), port);
    // The timeout is set on the context before connecting, and SetTimeout can change it
    // afterwards.
    SetTimeout(timeout);
    connected_ = modbus_connect(ctx_) == 0;
  }
  ~TcpMaster() {
    modbus_close(ctx_);
    modbus_free(ctx_);
  }
  TcpMaster(const TcpMaster&) = delete;
  TcpMaster& operator=(const TcpMaster&) = delete;

  bool Connected() const { return connected_; }
  modbus_t* Get() { return ctx_; }
  void SetTimeout(std::chrono::milliseconds timeout) { SetResponseTimeout(ctx_, timeout); }

  // The block's bytes, high byte of each register first, or the errno of the failure.
  std::vector<uint8_t> ReadBlock(int address, int length, int* error = nullptr) {
    // Length is in bytes and is halved to a register count, so a length of 5 reads 2 registers and
    // returns 4 bytes.
    std::vector<uint16_t> registers(static_cast<size_t>(length / 2));
    const int got = modbus_read_registers(ctx_, address, length / 2, registers.data());
    // errno is read straight after the call, before later calls can overwrite it.
    if (error) *error = got < 0 ? errno : 0;
    std::vector<uint8_t> bytes;
    // On failure got is negative, so the loop does not run and the result is empty; register
    // 0x1234 yields bytes 0x12, 0x34.
    for (int i = 0; i < got; ++i) {
      bytes.push_back(static_cast<uint8_t>(registers[i] >> 8));
      bytes.push_back(static_cast<uint8_t>(registers[i]));
    }
    return bytes;
  }

  // 0 or the errno of the failure.
  int WriteBlock(int address, const std::vector<uint8_t>& bytes) {
    // An odd trailing byte is dropped, since only whole byte pairs become registers.
    std::vector<uint16_t> registers(bytes.size() / 2);
    for (size_t i = 0; i < registers.size(); ++i) {
      // Bytes 0xAB, 0xCD form register 0xABCD.
      registers[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }
    return modbus_write_registers(ctx_, address, static_cast<int>(registers.size()),
                                  registers.data()) < 0
               ? errno
               : 0;
  }

 private:
  modbus_t* ctx_ = nullptr;
  bool connected_ = false;
};

}  // namespace simtest
