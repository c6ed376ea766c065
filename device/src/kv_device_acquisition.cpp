// Buffered acquisition: the acquisition thread and the read side of the ring buffer.
#include <algorithm>
#include <cstring>
#include <exception>

#include "kvdevice/kv_device.h"

namespace {

// The bytes waiting in the ring. RingRead is loaded first: both counters only grow, so the
// difference can come out too large by what arrived meanwhile but never wraps below zero.
uint32_t BytesWaiting(const std::atomic<uint32_t>& written, const std::atomic<uint32_t>& read) {
  const uint32_t r = read.load();
  return written.load() - r;
}

}  // namespace

int KvDevice::GetEnabledChannelCount() {
  return static_cast<int>(std::count_if(ChannelSelect.begin(), ChannelSelect.end(),
                                        [](uint8_t selected) { return selected != 0; }));
}

KvError KvDevice::StartDaqThread() {
  // Replacing the handle of a thread that is still joinable would end the process.
  if (DaqThread) return InvalidArgument;
  DaqRunning = true;
  {
    std::lock_guard<std::mutex> guard(RingLock);
    RingRead = 0;
    RingWritten = 0;
  }
  LastError = Success;
  try {
    // Through the member pointer the call dispatches virtually, so a driver's loop runs.
    DaqThread = std::make_unique<std::thread>(&KvDevice::DaqThreadLoop, this);
  } catch (const std::exception&) {
    DaqRunning = false;
    return NoMemory;
  }
  return Success;
}

KvError KvDevice::StopDaqThread() {
  DaqRunning = false;
  if (!DaqThread) return Success;
  DaqThread->join();
  DaqThread.reset();
  // A reader waiting for data that will no longer come returns with what is there.
  DataEvent->Set();
  return Success;
}

void KvDevice::DaqThreadLoop() { LastError = NotSupported; }

KvError KvDevice::SFGetCanReadBytesCount(unsigned* count) {
  if (!count) return InvalidArgument;
  *count = BytesWaiting(RingWritten, RingRead);
  return static_cast<KvError>(LastError.load());
}

KvError KvDevice::SFRead(unsigned size, void* buffer, unsigned* got) {
  if (!buffer || size == 0) return InvalidArgument;
  const unsigned group = GroupBytes;
  if (group == 0 || size % group != 0) return InvalidArgument;

  uint32_t waiting = BytesWaiting(RingWritten, RingRead);
  bool timedOut = false;
  if (waiting < size) {
    timedOut = !DataEvent->Wait(TimeoutMs);
    waiting = BytesWaiting(RingWritten, RingRead);
  }
  const uint32_t whole = waiting - waiting % group;
  if (timedOut) {
    const auto error = static_cast<KvError>(LastError.load());
    if (error != Success) return error;
    if (whole == 0) {
      if (got) *got = 0;
      return Timeout;
    }
  }

  uint32_t n = std::min<uint32_t>(size, whole);
  {
    std::lock_guard<std::mutex> guard(RingLock);
    const uint32_t r = RingRead;
    // Another reader may have taken groups since the count above, and the writer may have
    // placed part of a group: only whole groups that are still there leave the ring.
    const uint32_t available = RingWritten - r;
    n = std::min(n, available - available % group);
    if (n > 0) {
      const uint32_t position = r & (RingSize - 1);
      const uint32_t first = std::min(n, RingSize - position);
      auto* out = static_cast<uint8_t*>(buffer);
      std::memcpy(out, RingData.data() + position, first);
      std::memcpy(out + first, RingData.data(), n - first);
      RingRead = r + n;
    }
  }
  if (got) *got = n;
  return Success;
}

KvError KvDevice::BufferGetGcFromBc(unsigned byteCount, unsigned* groupCount) {
  unsigned bytesPerGroup = 0;
  const KvError status = GetDaqBytesCountPerTime(&bytesPerGroup);
  if (status != Success) return status;
  if (bytesPerGroup == 0) return NotImplemented;
  if (!groupCount) return InvalidArgument;
  *groupCount = byteCount / bytesPerGroup;
  return Success;
}
