// The network device search: a thread broadcasts "KVPX" to port 8002 once a cycle, takes at most
// one reply per cycle and keeps the replies in FoundDeviceTable, one entry per module MAC text.
//
// Each search is an object of its own, shared by the caller's state and its thread, and its
// socket is closed when the last of the two lets go of it: exactly once, and never while the
// thread may still use it. A thread that outlives the stop's wait therefore keeps its own socket
// to the end, and it may write the table only while its search is the table's owner, which the
// stop and every later start revoke.
#define KVLAB_BUILDING_LIBRARY
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/debug_print.h"
#include "kvlab/kvlab.h"
#include "local_ports.h"
#include "platform/message_line.h"

namespace {

constexpr uint16_t kSearchPort = 8002;
constexpr char kMagic[] = {'K', 'V', 'P', 'X'};
constexpr size_t kMinReplyLength = 40;
// A reply is read into this many bytes less one, so it always ends in a zero byte.
constexpr size_t kReplyBuffer = 1024;
constexpr size_t kMacOffset = 5;
constexpr size_t kMacLength = 17;
constexpr time_t kReceiveTimeoutS = 1;
constexpr auto kPause = std::chrono::milliseconds(1000);
constexpr auto kStopWait = std::chrono::milliseconds(2000);

class Search {
 public:
  Search(int socket, uint64_t id) : socket_(socket), id_(id) {}
  ~Search() { close(socket_); }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  int Socket() const { return socket_; }
  uint64_t Id() const { return id_; }
  bool Running() const { return run_.load(); }

  // Clears the run flag and cuts a pause short.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      run_.store(false);
    }
    wake_.notify_all();
  }

  // The pause between cycles; it ends early when the search is stopped.
  void Pause() {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait_for(guard, kPause, [this] { return !run_.load(); });
  }

  void MarkEnded() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ended_ = true;
    }
    wake_.notify_all();
  }

  bool WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, timeout, [this] { return ended_; });
  }

 private:
  const int socket_;
  const uint64_t id_;
  std::atomic<bool> run_{true};
  std::mutex lock_;
  std::condition_variable wake_;
  bool ended_ = false;
};

// Found modules by MAC text, in ascending byte order of the key. Only the search whose id is
// owner may change an entry; 0 means none.
struct FoundDeviceTable {
  std::mutex lock;
  std::map<std::string, std::string> entries;
  uint64_t owner = 0;
};

// The running search and its thread. control serialises start and stop.
struct SearchState {
  std::mutex control;
  std::shared_ptr<Search> current;
  std::thread thread;
  uint64_t lastId = 0;
};

// Neither is ever destroyed: a search thread left running may still reach the table while the
// process ends, and a joinable thread object must not be destroyed.
FoundDeviceTable& Found() {
  static FoundDeviceTable* table = new FoundDeviceTable;
  return *table;
}

SearchState& State() {
  static SearchState* state = new SearchState;
  return *state;
}

ssize_t ReceiveReply(int socket, char* buffer) {
  std::memset(buffer, 0, kReplyBuffer);
  return recvfrom(socket, buffer, kReplyBuffer - 1, 0, nullptr, nullptr);
}

void StoreReply(const Search& search, const char* reply) {
  std::string key(reply + kMacOffset, strnlen(reply + kMacOffset, kMacLength));
  std::string value(reply);
  FoundDeviceTable& table = Found();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.owner == search.Id()) table.entries[std::move(key)] = std::move(value);
}

void SeekDeviceThread(std::shared_ptr<Search> search) {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  destination.sin_port = htons(kSearchPort);
  const int socket = search->Socket();
  char buffer[kReplyBuffer];

  while (search->Running()) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);

    if (sendto(socket, kMagic, sizeof kMagic, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
      Kvlab_DebugPrint("send error....%d\n", errno);
    }
    const timeval timeout{kReceiveTimeoutS, 0};
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
      Kvlab_DebugPrint("SeekDeviceThread setsockopt failed:errorCode:%d\n", errno);
    }

    ssize_t n = ReceiveReply(socket, buffer);
    // A socket bound to the search port may hear its own request first.
    if (n == static_cast<ssize_t>(sizeof kMagic)) n = ReceiveReply(socket, buffer);
    if (n >= static_cast<ssize_t>(kMinReplyLength) && std::memcmp(buffer, kMagic, sizeof kMagic) == 0) {
      try {
        StoreReply(*search, buffer);
      } catch (const std::bad_alloc&) {
        // The reply is lost; the next cycle may bring it again.
      }
    }
    search->Pause();
  }
  search->MarkEnded();
}

// Ends the running search, if any. Waits for its thread up to the stop wait; a thread that has
// not ended by then is left to finish alone and keeps its socket until it does.
void StopSearch(SearchState& state) {
  if (!state.current) return;
  state.current->Stop();
  const bool ended = state.current->WaitEnded(kStopWait);
  {
    FoundDeviceTable& table = Found();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.owner == state.current->Id()) table.owner = 0;
  }
  if (state.thread.joinable()) {
    if (ended) {
      state.thread.join();
    } else {
      state.thread.detach();
    }
  }
  state.current.reset();
}

void BindToAdapter(int socket, unsigned int adapter) {
  const auto& addresses = LocalAddressList();
  if (adapter >= addresses.size()) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr(addresses[adapter].c_str());
  local.sin_port = htons(kSearchPort);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    platform::ShowMessageLine("", "bind error!\r\n");
  }
}

}  // namespace

extern "C" {

KVLAB_API KvError Kvlab_NetStartSeekDevice(unsigned int adapter) {
  SearchState& state = State();
  std::lock_guard<std::mutex> control(state.control);
  // One search at a time: a running one ends before the next begins.
  StopSearch(state);
  {
    FoundDeviceTable& table = Found();
    std::lock_guard<std::mutex> guard(table.lock);
    table.entries.clear();
  }

  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return SocketError;
  const int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    close(socket);
    return SocketError;
  }
  BindToAdapter(socket, adapter);

  std::shared_ptr<Search> search;
  try {
    search = std::make_shared<Search>(socket, ++state.lastId);
  } catch (const std::bad_alloc&) {
    close(socket);
    return NoMemory;
  }
  {
    FoundDeviceTable& table = Found();
    std::lock_guard<std::mutex> guard(table.lock);
    table.owner = search->Id();
  }
  state.current = search;
  try {
    state.thread = std::thread(SeekDeviceThread, std::move(search));
  } catch (const std::system_error&) {
    // Nothing is searched; the stop need not wait and still releases the socket.
    state.current->MarkEnded();
  }
  return Success;
}

KVLAB_API KvError Kvlab_NetStopSeekDevice(void) {
  SearchState& state = State();
  std::lock_guard<std::mutex> control(state.control);
  StopSearch(state);
  return Success;
}

KVLAB_API int Kvlab_NetDeviceFoundCount(void) {
  FoundDeviceTable& table = Found();
  std::lock_guard<std::mutex> guard(table.lock);
  return static_cast<int>(table.entries.size());
}

KVLAB_API KvError Kvlab_NetDeviceInfoFound(unsigned int index, char* text) {
  FoundDeviceTable& table = Found();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.entries.empty()) return Success;
  if (index >= table.entries.size()) return InvalidArgument;
  if (text == nullptr) return InvalidArgument;
  const std::string& reply = std::next(table.entries.begin(), index)->second;
  std::memcpy(text, reply.c_str(), reply.size() + 1);
  return Success;
}

// The third field of the reply: the text after its second "," up to the next "," or the end.
// A reply with fewer than two "," has no third field and gives an empty text.
KVLAB_API KvError Kvlab_NetDeviceIpFound(unsigned int index, char* text) {
  if (text == nullptr) return Success;
  FoundDeviceTable& table = Found();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.entries.empty()) return Success;
  if (index >= table.entries.size()) return InvalidArgument;
  const std::string& reply = std::next(table.entries.begin(), index)->second;
  size_t start = reply.size();
  size_t length = 0;
  const size_t first = reply.find(',');
  if (first != std::string::npos) {
    const size_t second = reply.find(',', first + 1);
    if (second != std::string::npos) {
      start = second + 1;
      const size_t end = reply.find(',', start);
      length = (end == std::string::npos ? reply.size() : end) - start;
    }
  }
  std::memcpy(text, reply.data() + start, length);
  text[length] = '\0';
  return Success;
}

}  // extern "C"
