#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kvdevice/kv_device.h"

namespace daqtest {

// Long enough that a reader which is not woken stands out, short enough to end a broken test.
constexpr auto kCap = std::chrono::seconds(30);

// A device that acquires. Its acquisition thread moves the bytes a test feeds it into the ring
// in pieces of at most PieceBytes, never overwriting bytes not yet read, and wakes readers after
// each piece. Tests without a thread can place the ring's state directly.
class RingDevice : public KvDevice {
 public:
  RingDevice(uint32_t ringSize, uint16_t groupBytes) : KvDevice("RX4070") {
    RingData.resize(ringSize);
    for (uint32_t i = 0; i < ringSize; ++i) RingData[i] = static_cast<uint8_t>(0xA0 + i);
    RingSize = ringSize;
    GroupBytes = groupBytes;
    LastError = Success;
  }
  ~RingDevice() override {
    if (DaqRunning) StopDaqThread();
  }

  using KvDevice::DaqRunning;
  using KvDevice::DataEvent;
  using KvDevice::LastError;
  using KvDevice::RingData;
  using KvDevice::RingLock;
  using KvDevice::RingRead;
  using KvDevice::RingWritten;
  using KvDevice::TimeoutMs;

  // Bytes of one piece the writer moves at a time; odd by default so that pieces end inside
  // groups and around the end of the storage.
  unsigned PieceBytes = 3;

  // Hands bytes to the acquisition thread.
  void Feed(const std::vector<uint8_t>& bytes) {
    {
      std::lock_guard<std::mutex> guard(feedLock_);
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    fed_.notify_one();
  }

  // Waits until the writer has placed total bytes since the start; false after kCap.
  bool WaitWritten(uint32_t total) {
    std::unique_lock<std::mutex> guard(feedLock_);
    return placed_.wait_for(guard, kCap, [&] { return RingWritten.load() >= total; });
  }

  // Places bytes into the ring without a thread, as the writer would.
  void Preload(uint32_t readCount, const std::vector<uint8_t>& bytes) {
    RingRead = readCount;
    RingWritten = readCount;
    for (uint8_t byte : bytes) RingData[RingWritten++ & (RingSize - 1)] = byte;
  }

 protected:
  void DaqThreadLoop() override {
    std::unique_lock<std::mutex> guard(feedLock_);
    while (DaqRunning) {
      const uint32_t free = RingSize - (RingWritten.load() - RingRead.load());
      if (pending_.empty() || free == 0) {
        // Readers make room without a signal, so the writer looks again after a short while.
        fed_.wait_for(guard, std::chrono::milliseconds(1));
        continue;
      }
      const uint32_t piece = std::min<uint32_t>({PieceBytes, free, static_cast<uint32_t>(pending_.size())});
      const uint32_t start = RingWritten.load();
      for (uint32_t i = 0; i < piece; ++i) {
        RingData[(start + i) & (RingSize - 1)] = pending_.front();
        pending_.pop_front();
      }
      {
        std::lock_guard<std::mutex> ring(RingLock);
        RingWritten = start + piece;
      }
      DataEvent->Set();
      placed_.notify_all();
    }
  }

 private:
  std::mutex feedLock_;
  std::condition_variable fed_;
  std::condition_variable placed_;
  std::deque<uint8_t> pending_;
};

}  // namespace daqtest
