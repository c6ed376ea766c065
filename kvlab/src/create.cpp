// Creating and deleting devices: the driver plug-in for a product is loaded by its full path and
// its factory builds the device object that becomes the application's handle.
#define KVLAB_BUILDING_LIBRARY
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/debug_print.h"
#include "common/driver_path.h"
#include "kvdevice/kv_driver.h"
#include "kvlab/kvlab.h"
#include "platform/dynamic_library.h"
#include "platform/message_line.h"

namespace {

constexpr char kVersion[] = "25.07.13.1838";
constexpr size_t kVersionBuffer = 64;

// Tells the user that a plug-in could not be loaded, in the form "Kvlab_Create,<path>,<number>"
// with the number of platform::LibraryLoadError.
void ReportLoadFailure(const std::string& path, const platform::LibraryLoadError& error) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s,%s,%d", "Kvlab_Create", path.c_str(), error.number);
  Kvlab_DebugPrint("%s: %s\n", text, error.text.c_str());
  platform::ShowMessageLine("kvlab", text);
}

// The factory of the plug-in that serves name. Failures are thrown as KvError values.
KvDriverFactory LoadFactory(const char* name) {
  std::string folder;
  std::string file;
  if (const KvError result = ResolveDriverPath(name, folder, file); result != Success) throw result;
  const std::string path = folder + file;

  // A product name is only ever a file name inside the driver folder: one that carries a
  // separator would load code from elsewhere, so it is refused, unread, like a plug-in that
  // may not be read.
  platform::LibraryLoadError error;
  void* library = nullptr;
  if (file.find('/') == std::string::npos) {
    library = platform::LoadLibrary(path, &error);
  } else {
    error.number = EACCES;
    error.text = "driver name must not contain a folder separator";
  }
  if (library == nullptr) {
    ReportLoadFailure(path, error);
    throw LoadFailed;
  }
  // Only the plug-in's own factory counts: a plug-in that links kvlab and has none would
  // otherwise find kvlab's Kvlab_Create, and creation would call itself without end.
  return reinterpret_cast<KvDriverFactory>(platform::FindOwnSymbol(library, kDriverFactoryName));
}

// Set while this copy of kvlab runs a plug-in's factory on this thread. A factory that comes
// back to Kvlab_Create on the same thread would, for a plug-in that is kvlab itself (a link to
// it or a copy under a plug-in's name), call itself without end; each copy of kvlab refuses to
// be entered again that way, so that such a chain ends in the first copy that it reaches twice.
thread_local bool runningFactory = false;

// Marks the factory call of this thread for as long as the object lives.
class FactoryCall {
 public:
  FactoryCall() { runningFactory = true; }
  ~FactoryCall() { runningFactory = false; }
  FactoryCall(const FactoryCall&) = delete;
  FactoryCall& operator=(const FactoryCall&) = delete;
};

}  // namespace

extern "C" {

KVLAB_API KvError Kvlab_GetVersion(char* text) {
  if (text == nullptr) return NoMemory;
  std::memset(text, 0, kVersionBuffer);
  std::memcpy(text, kVersion, sizeof kVersion);
  return Success;
}

KVLAB_API KvError Kvlab_Create(const char* name, KvlabDevice** handle) {
  if (name == nullptr || handle == nullptr) return InvalidArgument;
  if (runningFactory) return NotAvailable;
  try {
    const KvDriverFactory factory = LoadFactory(name);
    if (factory == nullptr) return NotAvailable;
    KvDeviceI* device = nullptr;
    uint32_t result = Success;
    {
      const FactoryCall call;
      result = factory(name, &device);
    }
    if (result != Success) throw static_cast<KvError>(result);
    // Success without a device made nothing: the application must not get a null handle.
    if (device == nullptr) return NotAvailable;
    *handle = device;
    return Success;
  } catch (KvError code) {
    return code;
  } catch (...) {
    return NoMemory;
  }
}

KVLAB_API KvError Kvlab_Delete(KvlabDevice* device) {
  if (device == nullptr) return InvalidHandle;
  device->Delete();
  return Success;
}

KVLAB_API int Kvlab_GetDeviceCount(const char* name) {
  int count = 0;
  KvlabDevice* device = nullptr;
  if (Kvlab_Create(name, &device) != Success) return 0;
  device->GetDeviceCount(&count);
  device->Delete();
  return count;
}

}  // extern "C"
