// The local address list, read inside network namespaces whose interfaces the test sets up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvlab/kvlab.h"
#include "netns.h"

namespace {

using kvtest::NamespaceEntry;
using kvtest::NetworkNamespace;

constexpr size_t kTextBuffer = 256;

std::vector<std::string> ListedAddresses() {
  std::vector<std::string> addresses;
  const int count = Kvlab_NetGetLocalCount();
  for (int i = 0; i < count; ++i) {
    char text[kTextBuffer];
    EXPECT_EQ(Kvlab_NetGetLocalInfo(static_cast<unsigned>(i), text), KVLAB_SUCCESS);
    addresses.emplace_back(text);
  }
  return addresses;
}

void ExpectPastTheEnd(unsigned index) {
  char text[kTextBuffer];
  std::fill(std::begin(text), std::end(text), 'x');
  EXPECT_EQ(Kvlab_NetGetLocalInfo(index, text), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], 'x') << "only the empty text is written";
}

// Runs first in its own process (CTest runs every test alone): no count has been asked yet.
TEST(LocalAddresses, ListIsEmptyBeforeTheFirstCount) {
  ExpectPastTheEnd(0);
}

TEST(LocalAddresses, NullBufferIsRefused) {
  EXPECT_EQ(Kvlab_NetGetLocalInfo(0, nullptr), KVLAB_E_INVALID_ARGUMENT);
}

// Interfaces that are up, in interface order (not the order they were made in), every IPv4
// address of each; loopback and an interface that is down are left out.
TEST(LocalAddresses, ListsInterfacesThatAreUpInInterfaceOrder) {
  if (!kvtest::CanMakeNamespaces()) GTEST_SKIP() << "network namespaces need root";
  NetworkNamespace space("local");
  ASSERT_TRUE(space.Ok());
  ASSERT_TRUE(space.Ip({"link", "add", "ea", "index", "30", "type", "veth", "peer", "name", "eb", "index", "20"}));
  ASSERT_TRUE(space.Ip({"link", "add", "ec", "index", "25", "type", "veth", "peer", "name", "ed", "index", "40"}));
  ASSERT_TRUE(space.Ip({"addr", "add", "10.1.0.1/24", "dev", "ea"}));
  ASSERT_TRUE(space.Ip({"addr", "add", "10.1.0.2/24", "dev", "ea"}));
  ASSERT_TRUE(space.Ip({"addr", "add", "10.2.0.1/24", "dev", "eb"}));
  ASSERT_TRUE(space.Ip({"addr", "add", "10.3.0.1/24", "dev", "ec"}));
  ASSERT_TRUE(space.Ip({"addr", "add", "10.4.0.1/24", "dev", "ed"}));
  for (const char* link : {"ea", "eb", "ed"}) ASSERT_TRUE(space.Ip({"link", "set", link, "up"}));

  NamespaceEntry inside(space);
  ASSERT_TRUE(inside.Ok());
  const std::vector<std::string> expected{"10.2.0.1", "10.1.0.1", "10.1.0.2", "10.4.0.1"};
  EXPECT_EQ(Kvlab_NetGetLocalCount(), 4);
  EXPECT_EQ(ListedAddresses(), expected);
  ExpectPastTheEnd(4);
  ExpectPastTheEnd(0xFFFFFFFFu);
}

// Each count rebuilds the list: in a namespace with loopback only it becomes empty.
TEST(LocalAddresses, CountRebuildsTheList) {
  if (!kvtest::CanMakeNamespaces()) GTEST_SKIP() << "network namespaces need root";
  NetworkNamespace full("full");
  NetworkNamespace bare("bare");
  ASSERT_TRUE(full.Ok() && bare.Ok());
  ASSERT_TRUE(full.Ip({"link", "add", "ea", "type", "veth", "peer", "name", "eb"}));
  ASSERT_TRUE(full.Ip({"addr", "add", "10.9.0.1/24", "dev", "ea"}));
  ASSERT_TRUE(full.Ip({"link", "set", "ea", "up"}));
  {
    NamespaceEntry inside(full);
    ASSERT_TRUE(inside.Ok());
    EXPECT_EQ(ListedAddresses(), std::vector<std::string>{"10.9.0.1"});
  }
  {
    NamespaceEntry inside(bare);
    ASSERT_TRUE(inside.Ok());
    EXPECT_EQ(Kvlab_NetGetLocalCount(), 0);
    ExpectPastTheEnd(0);
  }
}

}  // namespace
