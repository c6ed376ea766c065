// The rx4070sim program as a script runs it: it says where it listens, answers, logs each
// request on standard output and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "sim_test_support.h"

namespace {

using namespace std::chrono_literals;

class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string path = RX4070SIM_PATH;
      argv.push_back(path.data());
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Output lines up to and including the first that matches, within the time.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& pattern,
                                         std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (pattern(line)) return line;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd wait{out_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char chunk[512];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  // The exit status after SIGTERM, or -1 when it does not end within the time.
  int Terminate(std::chrono::milliseconds timeout) {
    kill(pid_, SIGTERM);
    return WaitExit(timeout);
  }

  // The exit status once the program ends by itself, or -1 when it does not within the time.
  // Its output is read to the end first: a program that has exited can be reaped while its
  // last lines still wait in the pipe, and the pipe ends only once the program has gone.
  int WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool outputEnded = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      if (!outputEnded) {
        pollfd wait{out_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t got = read(out_, chunk, sizeof chunk);
        if (got > 0) {
          buffer_.append(chunk, static_cast<size_t>(got));
          continue;
        }
        if (got < 0 && errno == EINTR) continue;
        outputEnded = true;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // The pipe ends as the program exits; it can be reaped a moment later.
      std::this_thread::sleep_for(1ms);
    }
  }

  const std::string& Rest() const { return buffer_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A line pattern: the fragments appear in this order.
std::function<bool(const std::string&)> InOrder(std::vector<std::string> fragments) {
  return [fragments = std::move(fragments)](const std::string& line) {
    size_t at = 0;
    for (const auto& fragment : fragments) {
      at = line.find(fragment, at);
      if (at == std::string::npos) return false;
      at += fragment.size();
    }
    return true;
  };
}

// The text after key up to the next blank.
std::string ValueAfter(const std::string& line, const std::string& key) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const size_t begin = at + key.size();
  return line.substr(begin, line.find(' ', begin) - begin);
}

TEST(Rx4070SimProgram, ListensAnswersLogsAndStopsOnSigterm) {
  Program program({"--address", "127.0.0.1", "--port", "0", "--search-port", "0", "--mac",
                   "02-00-00-00-00-07", "--loopback"});
  const auto line = program.WaitForLine(
      InOrder({"listening address=127.0.0.1 port=", " search=127.0.0.1:", " mac=02:00:00:00:00:07"}), 10s);
  ASSERT_TRUE(line);
  const int port = std::stoi(ValueAfter(*line, " port="));
  const int searchPort = std::stoi(ValueAfter(*line, " search=127.0.0.1:"));

  simtest::UdpClient udp;
  const auto status = udp.Exchange("127.0.0.1", port, "GETTCPSTATUS");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->bytes, "GETTCPSTATUS,20\r\n");
  EXPECT_TRUE(program.WaitForLine(InOrder({"udp 127.0.0.1:", " \"GETTCPSTATUS\""}), 10s));

  simtest::TcpMaster master("127.0.0.1", port);
  ASSERT_TRUE(master.Connected());
  uint8_t inputs[40];
  ASSERT_EQ(modbus_read_input_bits(master.Get(), 0, 40, inputs), 40);
  EXPECT_EQ(inputs[0], 1);  // loop-back wiring: outputs are off, so the inputs read on
  EXPECT_TRUE(program.WaitForLine(InOrder({"modbus ", " tcp slave=", " fn=2 addr=0 count=40"}), 10s));
  // The network block reports the address served and the port in use.
  const auto net = master.ReadBlock(0, 22);
  ASSERT_EQ(net.size(), 22u);
  EXPECT_EQ(net[0], 127);
  EXPECT_EQ(net[18] << 8 | net[19], port);

  const auto found = udp.Exchange("127.0.0.1", searchPort, "KVPX");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bytes.substr(0, 23), "KVPX,02:00:00:00:00:07,");

  EXPECT_EQ(program.Terminate(10s), 0);
  EXPECT_NE(program.Rest().find("stopped (SIGTERM)"), std::string::npos) << program.Rest();
}

TEST(Rx4070SimProgram, ServesTwoModulesOnItsOwnPseudoTerminal) {
  Program program({"--no-network", "--no-search", "--serial", "pty", "--slave-id", "4",
                   "--slave-id", "9"});
  const auto line = program.WaitForLine(InOrder({"listening serial=/dev/pts/", " slave=4,9 "}), 10s);
  ASSERT_TRUE(line);
  const std::string path = ValueAfter(*line, "listening serial=");
  modbus_t* master = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
  ASSERT_EQ(modbus_connect(master), 0);
  modbus_set_response_timeout(master, 5, 0);
  for (int slave : {4, 9}) {
    modbus_set_slave(master, slave);
    uint16_t rtu[4] = {};
    ASSERT_EQ(modbus_read_registers(master, 10, 4, rtu), 4) << slave;
    EXPECT_EQ(rtu[0] >> 8, slave);  // block 10 byte 0: the module's slave id
  }
  modbus_close(master);
  modbus_free(master);
  EXPECT_TRUE(program.WaitForLine(InOrder({"modbus /dev/pts/", " rtu slave=9 fn=3 addr=10"}), 10s));
  EXPECT_EQ(program.Terminate(10s), 0);
}

TEST(Rx4070SimProgram, RefusesBadOptions) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--port", "70000"}, {"--mac", "00:11"}, {"--bogus"},
        {"--address", "nowhere"}, {"--slave-id", "1", "--slave-id", "1"},
        {"--slave-id", "248"}}) {
    Program program(args);
    EXPECT_EQ(program.WaitExit(10s), 2) << args[0];
  }
}

}  // namespace
