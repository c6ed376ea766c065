#pragma once

// printf-style diagnostic text to the debug output, cut to 1023 characters. No line end is
// added. kvlab exports this function; every driver carries a private copy of it.
extern "C" __attribute__((visibility("default"), format(printf, 1, 2))) void Kvlab_DebugPrint(const char* format, ...);
