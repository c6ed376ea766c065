/*
 * Test helpers for the search tests. RequestWatch binds a UDP socket on port 8002 for any local
 * address and counts each exact 4-byte "KVPX" datagram it hears, recording its source port.
 * WaitUntil re-checks a condition every 10 ms until a deadline. OpenDescriptorCount lists
 * /proc/self/fd.
 */
#include "search_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace kvtest {

constexpr uint16_t kSearchPort = 8002;

RequestWatch::RequestWatch() {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  const int on = 1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(kSearchPort);
  // SO_REUSEADDR lets this socket share the port with a test's own socket bound there; on failure
  // socket_ stays -1, so Ok() is false.
  if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    close(socket_);
    socket_ = -1;
  }
}

RequestWatch::~RequestWatch() {
  if (socket_ >= 0) close(socket_);
}

bool RequestWatch::WaitForRequests(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int heard = 0;
  while (heard < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{socket_, POLLIN, 0};
    // A poll timeout or error just loops; the next pass sees no time left and returns false.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char data[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(socket_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Longer datagrams fill all 64 bytes, so n is 64 and they are not counted.
    if (n == 4 && std::memcmp(data, "KVPX", 4) == 0) {
      ports_.push_back(ntohs(from.sin_port));
      ++heard;
    }
  }
  return true;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int OpenDescriptorCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  // Skipping names that start with '.' drops "." and "..".
  return count - 1;  // the listing's own descriptor
}

}  // namespace kvtest
