#pragma once
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kvtest {

// Hears the search requests that the searching namespace broadcasts: the system hands a copy of
// every broadcast it sends to the local sockets bound to the port. Make it inside that namespace.
class RequestWatch {
 public:
  RequestWatch();
  ~RequestWatch();
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;

  bool Ok() const { return socket_ >= 0; }

  // Waits until count more requests ("KVPX", 4 bytes) have been heard, at most timeout. True when
  // they were.
  bool WaitForRequests(int count, std::chrono::milliseconds timeout);

  // Source ports of every request heard so far, in order.
  const std::vector<uint16_t>& SourcePorts() const { return ports_; }

 private:
  int socket_ = -1;
  std::vector<uint16_t> ports_;
};

// Polls condition every few milliseconds until it holds or timeout passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Number of open file descriptors of this process.
int OpenDescriptorCount();

}  // namespace kvtest
