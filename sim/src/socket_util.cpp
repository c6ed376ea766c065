/*
 * IPv4 address helpers, UDP binding and an eventfd used to wake poll loops from another thread.
 * Wake adds 1 to the eventfd counter, and DrainWake reads it back to 0. Several wakes before one
 * drain therefore make a single readable event. The fd is nonblocking, so a drain with nothing
 * pending returns at once.
 */
#include "socket_util.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace rx4070sim {

bool MakeAddress(const std::string& address, int port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  // Port is cut to 16 bits: 70000 becomes 4464.
  out.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton returns 1 only for a valid dotted IPv4 address.
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

std::string PeerText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

int BoundUdpSocket(const std::string& address, int port, bool reuseAddress) {
  sockaddr_in local;
  if (!MakeAddress(address, port, local)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // errno is saved across close so the caller's strerror reports the bind failure.
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void CloseWithReset(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

int MakeWakeFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void Wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void DrainWake(int fd) {
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &value, sizeof value);
}

}  // namespace rx4070sim
