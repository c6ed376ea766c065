#pragma once
// The held write tests' stand-in for the system's write: while armed for a pseudo-terminal, it
// holds the next write to it back until something has come from the other side to be read (or
// a second has passed), and then holdFor more, as when the writing thread is taken off the CPU
// just before its write. The program exports it, so that the library the driver plug-in uses
// binds to it. Every other write goes through at once.
#include <atomic>
#include <chrono>
#include <string>

namespace conntest {

// Arms the stand-in for one write to the port of that name.
void HoldNextWrite(const std::string& port, std::chrono::milliseconds holdFor);
// Writes held back so far.
int HeldWrites();

}  // namespace conntest
