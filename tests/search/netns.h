#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

// Runs a program found on the search path, without a shell, and waits for it. True when it
// exits with 0. Its standard output is discarded; its standard error is kept for the test log.
bool RunCommand(const std::vector<std::string>& argv);

// Making namespaces needs root; tests that need them are skipped otherwise.
bool CanMakeNamespaces();

// A network namespace made for one test and deleted with the object, named
// "kvsearch-<pid>-<n>-<tag>" so that tests running at once never meet. Namespaces left behind by
// a test process that died are deleted when the next one is made.
class NetworkNamespace {
 public:
  explicit NetworkNamespace(const std::string& tag);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }

  // "ip -n <name> <args...>"; true when it succeeds.
  bool Ip(std::initializer_list<std::string> args) const;

 private:
  std::string name_;
  bool ok_ = false;
};

// Moves the calling thread into a namespace for the object's lifetime. Sockets and threads made
// meanwhile by this thread belong to that namespace.
class NamespaceEntry {
 public:
  explicit NamespaceEntry(const NetworkNamespace& space);
  ~NamespaceEntry();
  NamespaceEntry(const NamespaceEntry&) = delete;
  NamespaceEntry& operator=(const NamespaceEntry&) = delete;

  bool Ok() const { return ok_; }

 private:
  int original_ = -1;
  bool ok_ = false;
};

// Two namespaces joined by a veth pair: "search" (10.77.0.1/24, default route through the pair)
// for the searching side, "modules" (10.77.0.2/24) for the modules.
struct NamespacePair {
  NamespacePair();
  bool Ok() const { return ok_; }

  NetworkNamespace search{"s"};
  NetworkNamespace modules{"m"};
  static constexpr const char* kSearchAddress = "10.77.0.1";
  static constexpr const char* kModulesAddress = "10.77.0.2";

 private:
  bool ok_ = false;
};

}  // namespace kvtest
