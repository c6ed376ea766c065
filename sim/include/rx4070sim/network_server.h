#pragma once
// The module's Ethernet side: Modbus TCP and, on the same port number, the UDP command channel.
// One thread serves both; Start and Stop may be called again (a restart keeps the port).
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "rx4070sim/sim_module.h"

namespace rx4070sim {

struct NetworkOptions {
  std::string address = kDefaultAddress;  // "0.0.0.0": every local address
  int port = kDefaultPort;                // 0: pick a free port (Port() tells which)
  // Like a module with one TCP socket: "CLOSECMD" closes the open session and "GETTCPSTATUS"
  // reports 23 while one is open. Off: any number of sessions, status always 20.
  bool singleSession = false;
  // Like a module whose Modbus side is broken: every session it accepts it closes at once (an
  // orderly close), while its commands are answered as usual.
  bool endSessionsAtOnce = false;
  // Like a module that goes down in steps: Stop first resets the open sessions, then, when there
  // were any, takes the first command that comes (waiting for it up to ten seconds) without
  // answering it, and only then closes its ports.
  bool dropSessionsBeforeCommandPort = false;
};

class NetworkServer {
 public:
  NetworkServer(SimModule& module, NetworkOptions options = NetworkOptions());
  ~NetworkServer();
  NetworkServer(const NetworkServer&) = delete;
  NetworkServer& operator=(const NetworkServer&) = delete;

  // Binds TCP and UDP and starts serving; false (with the reason in error) when it cannot.
  bool Start(std::string* error = nullptr);
  // Closes every socket (open sessions are reset) and ends the thread.
  void Stop();
  bool Running() const { return running_; }
  int Port() const { return port_; }
  const std::string& Address() const { return options_.address; }

  // Stops and starts again on the same port. The sessions open before are reset only once the
  // server listens again, as a rebooted module answers the old sessions' next segment, so a
  // client that reconnects at once finds it there. False (with the reason) when it cannot start.
  bool Restart(std::string* error = nullptr);

  // Ends every open Modbus TCP session: with a reset, as a module does when it reboots, or with
  // an orderly close (the client reads end of file). Returns once the server has closed them.
  void DropConnections(bool reset = true);
  int ConnectionCount() const { return connections_; }

 private:
  struct Loop;
  void Run();

  SimModule& module_;
  NetworkOptions options_;
  std::atomic<int> port_{0};
  std::atomic<bool> running_{false};
  std::atomic<int> connections_{0};
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace rx4070sim
