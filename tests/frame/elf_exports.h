#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The symbols a 64-bit ELF shared object exports, read from the file's dynamic symbol table:
// every defined entry of global or weak binding, by name, with its value (its address within the
// object). Empty optional when the file cannot be read or is not such an object.
std::optional<std::map<std::string, uint64_t>> ReadElfExports(const std::string& path);
