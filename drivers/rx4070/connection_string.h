#pragma once
#include <string>
#include <vector>

// The text cut at every ",": n commas give n + 1 fields, empty fields included; an empty text
// is one empty field.
std::vector<std::string> SplitString(const std::string& text);

// The pieces of a dotted text: none for an empty text; a "." at the very end adds no empty
// piece, so "1.2.3.4." has four pieces and "1.2.3.4.." five.
std::vector<std::string> SplitDotted(const std::string& text);

// Four pieces of one to three decimal digits, each at most 255 and without a leading zero
// (a lone "0" is allowed).
bool IsIpv4Address(const std::string& text);
