/*
 * Runs the ip tool to make and delete network namespaces under /run/netns, and moves the calling
 * thread into one for a scope. NetworkNamespace names each namespace from the process id, a
 * per-process counter and a tag; the first one made in a process first deletes suite namespaces
 * whose process is gone. NamespaceEntry saves the thread's current namespace before switching, so
 * that its destructor can switch back. NamespacePair builds two namespaces joined by a veth pair.
 */
#include "netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace kvtest {
namespace {

constexpr char kPrefix[] = "kvsearch-";
constexpr char kNamespaceFolder[] = "/run/netns";

// Deletes namespaces of this test suite whose process no longer runs.
void DeleteStaleNamespaces() {
  DIR* folder = opendir(kNamespaceFolder);
  if (folder == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    // The pid follows the prefix: for "kvsearch-4321-0-s" strtol stops at the next '-' and gives
    // 4321.
    const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, nullptr, 10);
    // Signal 0 only probes. Only ESRCH counts as gone; EPERM means the process still runs under
    // another user, so its namespace is kept.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(folder);
  // Deleting only after closedir leaves the folder unchanged while it is being read.
  for (const auto& name : stale) RunCommand({"ip", "netns", "delete", name});
}

}  // namespace

bool RunCommand(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; standard error is inherited for the test log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CanMakeNamespaces() { return geteuid() == 0; }

NetworkNamespace::NetworkNamespace(const std::string& tag) {
  static std::atomic<int> counter{0};
  static std::atomic<bool> swept{false};
  // exchange lets exactly one constructor sweep, even when several run at once.
  if (!swept.exchange(true)) DeleteStaleNamespaces();
  name_ = std::string(kPrefix) + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + tag;
  ok_ = RunCommand({"ip", "netns", "add", name_}) && Ip({"link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() { RunCommand({"ip", "netns", "delete", name_}); }

bool NetworkNamespace::Ip(std::initializer_list<std::string> args) const {
  std::vector<std::string> argv{"ip", "-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

NamespaceEntry::NamespaceEntry(const NetworkNamespace& space) {
  // thread-self records this thread's namespace, since setns switches only the calling thread.
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = std::string(kNamespaceFolder) + "/" + space.Name();
  const int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ok_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

NamespaceEntry::~NamespaceEntry() {
  if (original_ < 0) return;
  // Switches back only when the switch succeeded.
  if (ok_) setns(original_, CLONE_NEWNET);
  close(original_);
}

NamespacePair::NamespacePair() {
  // The veth is made in search with its peer moved into modules; && stops at the first failing
  // step.
  ok_ = search.Ok() && modules.Ok() &&
        search.Ip({"link", "add", "kv0", "type", "veth", "peer", "name", "kv1", "netns", modules.Name()}) &&
        search.Ip({"addr", "add", std::string(kSearchAddress) + "/24", "dev", "kv0"}) &&
        modules.Ip({"addr", "add", std::string(kModulesAddress) + "/24", "dev", "kv1"}) &&
        search.Ip({"link", "set", "kv0", "up"}) && modules.Ip({"link", "set", "kv1", "up"}) &&
        search.Ip({"route", "add", "default", "via", kModulesAddress, "dev", "kv0"});
}

}  // namespace kvtest
