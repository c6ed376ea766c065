// Test plug-in "loadwaitdev.so": its factory waits inside itself until the FIFO named after the
// first comma of the name has a writer and that writer closes it, then makes a device of the
// base class. A test learns that the factory runs when its own open of the FIFO for writing
// succeeds, and lets it go on by closing that end.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "kvdevice/kv_device.h"

extern "C" __attribute__((visibility("default"))) uint32_t Kvlab_Create(const char* name, KvDeviceI** device) {
  if (name == nullptr || device == nullptr) return InvalidArgument;
  const char* comma = std::strchr(name, ',');
  if (comma == nullptr) return InvalidArgument;
  const int fifo = open(comma + 1, O_RDONLY | O_CLOEXEC);
  if (fifo < 0) return NotAvailable;
  char byte = 0;
  while (read(fifo, &byte, 1) > 0) {
  }
  close(fifo);
  try {
    *device = new KvDevice(name);
    return Success;
  } catch (const std::bad_alloc&) {
    return NoMemory;
  }
}
