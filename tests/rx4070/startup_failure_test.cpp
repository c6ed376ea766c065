// A plug-in whose network start-up failed: built from the real driver's objects with a
// start-up that reports failure, installed beside this program as product RX4070NONET.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "rx4070_test_support.h"

namespace rx4070test {
namespace {

KvlabDevice* const kSentinel = reinterpret_cast<KvlabDevice*>(0x1234);

TEST(StartupFailure, EveryCreateReturnsTheStartupError) {
  DriverFolderFile file("startup");
  WriteFile(file.path(), "[DeviceDecription]\nProductName=rx4070nonet\n");
  for (const std::string& text :
       {std::string("RX4070NONET"), std::string("RX4070NONET,127.0.0.1,502"), std::string("rx4070nonet,1,COM8"),
        file.path()}) {
    SCOPED_TRACE(text);
    for (int call = 0; call < 2; ++call) {
      KvlabDevice* handle = kSentinel;
      EXPECT_EQ(Kvlab_Create(text.c_str(), &handle), SocketError);
      EXPECT_EQ(handle, kSentinel);
    }
  }
  EXPECT_EQ(Kvlab_GetDeviceCount("RX4070NONET"), 0);

  // The plug-in itself loaded; its factory still checks its arguments first.
  void* library = dlopen((DriverDir() + "rx4070nonetdev.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  const auto factory = reinterpret_cast<KvDriverFactory>(dlsym(library, kDriverFactoryName));
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory("RX4070NONET", nullptr), InvalidArgument);
  KvDeviceI* device = kSentinel;
  EXPECT_EQ(factory("RX4070NONET", &device), SocketError);
  EXPECT_EQ(device, kSentinel);
}

}  // namespace
}  // namespace rx4070test
