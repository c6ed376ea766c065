// Many clients at once on one module over TCP, UDP and a serial line, while the test reads the
// log and the state and switches faults; and restarts under load. Run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <atomic>
#include <thread>

#include "rx4070sim/network_server.h"
#include "rx4070sim/rtu_line.h"
#include "rx4070sim/search_responder.h"
#include "sim_test_support.h"

namespace {

using namespace rx4070sim;
using namespace std::chrono_literals;

constexpr int kRounds = 200;

TEST(SimConcurrency, ClientsOnEverySideAtOnce) {
  ModuleConfig second;
  second.slaveId = 2;
  SimModule module;
  // The second module is attached only to the RTU line, so every Modbus event in its log comes
  // from the serial master, which is what the last check counts.
  SimModule other(second);
  NetworkServer server(module, NetworkOptions{"127.0.0.1", 0, false});
  SearchResponder search(module, SearchOptions{"127.0.0.1", 0, false});
  RtuLine line(RtuOptions{"", 115200, 'N', 1});  // a fast line: many frames
  ASSERT_TRUE(line.AddModule(module));
  ASSERT_TRUE(line.AddModule(other));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(search.Start());
  ASSERT_TRUE(line.Start());

  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 2; ++t) {
    // Each TCP client captures its own t and uses it as the coil address, so the two sessions
    // write different outputs: coil 0 and coil 1.
    clients.emplace_back([&, t] {
      simtest::TcpMaster master("127.0.0.1", server.Port());
      if (!master.Connected()) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        // The coil value alternates 0, 1, 0, … with the round number.
        const uint8_t state[] = {static_cast<uint8_t>(i & 1)};
        if (modbus_write_bits(master.Get(), t, 1, state) != 1) ++failures;
        if (master.ReadBlock(kReadNetInfo, 22).size() != 22) ++failures;
      }
    });
  }
  clients.emplace_back([&] {
    modbus_t* master = modbus_new_rtu(line.DevicePath().c_str(), 115200, 'N', 8, 1);
    modbus_set_response_timeout(master, 5, 0);
    if (modbus_connect(master) != 0) {
      ++failures;
      modbus_free(master);
      return;
    }
    for (int i = 0; i < kRounds; ++i) {
      // Slave ids alternate 1, 2, 1, 2: round 0 goes to slave 1 and round 1 to slave 2, so over
      // 200 rounds each module gets 100 requests.
      modbus_set_slave(master, 1 + i % 2);
      uint8_t inputs[kChannelCount];
      if (modbus_read_input_bits(master, 0, kChannelCount, inputs) != kChannelCount) ++failures;
    }
    modbus_close(master);
    modbus_free(master);
  });
  clients.emplace_back([&] {
    simtest::UdpClient udp;
    // This client runs kRounds / 4 = 50 rounds. Each round sends one status command to the server
    // and one search request to the responder.
    for (int i = 0; i < kRounds / 4; ++i) {
      if (!udp.Exchange("127.0.0.1", server.Port(), kCmdTcpStatus)) ++failures;
      if (!udp.Exchange("127.0.0.1", search.Port(), kSearchMagic)) ++failures;
    }
  });
  // Meanwhile: state and log are read and changed from here.
  for (int i = 0; i < kRounds; ++i) {
    module.State().SetInput(i % kChannelCount, (i & 1) != 0);
    module.State().SetLoopback(i % 50 == 0);
    // The forced status is 20, the same value an unfaulted module reports. The fault switch is
    // therefore exercised under load without changing the answers the UDP client checks.
    module.Faults().SetTcpStatus(20, 1);
    (void)module.Log().Events().size();
    (void)module.State().Outputs();
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures, 0);
  // The 50 search exchanges each leave one Search event in the log of the module behind the
  // responder.
  EXPECT_EQ(module.Log().Events(EventKind::Search).size(), static_cast<size_t>(kRounds / 4));
  // kRounds / 2 = 100: the odd rounds of the RTU master addressed slave 2.
  EXPECT_EQ(other.Log().Events(EventKind::Modbus).size(), static_cast<size_t>(kRounds / 2));
}

// One client keeps reading a register and counts each successful read. The main thread alternately
// drops its sessions or restarts the server 20 times, each time after the client has been served
// again.
TEST(SimConcurrency, RestartsAndDropsWhileAClientKeepsTrying) {
  SimModule module;
  NetworkServer server(module, NetworkOptions{"127.0.0.1", 0, false});
  ASSERT_TRUE(server.Start());
  const int port = server.Port();
  std::atomic<bool> done{false};
  std::atomic<int> served{0};
  std::thread client([&] {
    // Bounded in time; each attempt is bounded by its time-out.
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The loop makes a new session whenever the inner read loop stops on a failed read. It ends
    // when done is set or when the 60 s bound runs out.
    while (!done && std::chrono::steady_clock::now() < end) {
      simtest::TcpMaster master("127.0.0.1", port, 500ms);
      // While the server is stopped, connecting fails and the loop simply tries again.
      if (!master.Connected()) continue;
      uint16_t value = 0;
      while (!done && modbus_read_registers(master.Get(), kReadWatchdog, 1, &value) == 1) ++served;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The count is taken before the wait, so the wait needs at least one new successful read after
    // the previous blow.
    const int before = served;
    // Wait until the client is served again before the next blow.
    module.Log().WaitUntil([&](const std::vector<Event>&) { return served > before; }, 5s);
    // The WaitUntil result is not checked: after 5 s the next blow is struck anyway. Even rounds
    // drop the sessions and keep the listener; odd rounds stop and start the listener itself.
    if (i % 2 == 0) {
      server.DropConnections();
    } else {
      server.Stop();
      ASSERT_TRUE(server.Start());
      // The client only knows the port captured at the start, so a restart must bind the same port
      // again or the client could never reconnect.
      ASSERT_EQ(server.Port(), port);
    }
  }
  // Setting done ends both client loops; the inner loop also stops by itself on a failed read.
  done = true;
  client.join();
  EXPECT_GT(served, 0);
}

}  // namespace
