#pragma once

// Allocation failures on demand, for the whole test process (the driver plug-in's allocations
// included: this program's operator new replaces the standard one for every library in it).
namespace fault {

// The allocation numbered n from now (0 is the next one) throws std::bad_alloc; the ones
// before and after it succeed.
void FailAllocation(long n);

// Disarms a failure that has not happened yet. Returns true when the armed failure happened.
bool Disarm();

}  // namespace fault
