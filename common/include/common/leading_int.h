#pragma once
#include <string>

// The decimal number at the start of text, read the way atoi reads it: leading white space and
// a sign are allowed, reading stops at the first other character, 0 when no digit follows. A
// value beyond the range of int reads as the nearest limit.
int ReadLeadingInt(const std::string& text);
