/*
 * Replaces the global operator new and delete for the whole process with malloc-based versions
 * that count allocations and can fail a chosen one. FailAllocation arms a countdown and clears the
 * flag. Each allocation takes one step off the countdown while it is non-negative, and the one
 * that finds it at 0 sets Failed and throws std::bad_alloc. The nothrow forms turn that throw into
 * a null return. Disarm stops the countdown and reports whether the failure happened.
 */
#include "fault_injection.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// -1 means disarmed; Allocate never decrements a negative value.
std::atomic<long> Countdown{-1};
std::atomic<bool> Failed{false};

void* Allocate(std::size_t size) {
  long n = Countdown.load();
  // n ends as the value before this call's decrement. Armed with 2, the third allocation sees 0
  // and fails, and the countdown stops at -1.
  while (n >= 0 && !Countdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 0) {
    Failed = true;
    throw std::bad_alloc();
  }
  // A request of 0 bytes takes 1, so a null return from malloc always means real exhaustion.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace fault {

void FailAllocation(long n) {
  Failed = false;
  Countdown = n;
}

bool Disarm() {
  Countdown = -1;
  return Failed.exchange(false);
}

}  // namespace fault

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Every delete form uses free, to match the malloc in Allocate.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
