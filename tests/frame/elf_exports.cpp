/*
 * Reads a whole file into memory, checks for a 64-bit ELF header with standard-size section
 * headers, then scans the section headers for the first dynamic symbol table and collects its
 * defined global, weak or unique symbols by name from the string table that section links to.
 * Header, section and symbol reads go through ReadAt, which copies only when the image holds the
 * whole structure, so a truncated or malformed file gives an empty optional.
 */
#include "elf_exports.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Copies a T out of the image at offset, when the image holds it whole.
template <class T>
bool ReadAt(const std::vector<char>& image, uint64_t offset, T* out) {
  // Two comparisons so that offset + sizeof(T) can't wrap: a 100-byte image at offset 96 holds 4
  // bytes, too few for an 8-byte T.
  if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
  std::memcpy(out, image.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::optional<std::map<std::string, uint64_t>> ReadElfExports(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  Elf64_Ehdr header;
  if (!ReadAt(image, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  auto section = [&](uint64_t index, Elf64_Shdr* out) {
    return index < header.e_shnum && ReadAt(image, header.e_shoff + index * sizeof(Elf64_Shdr), out);
  };

  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symbols;
    if (!section(i, &symbols)) return std::nullopt;
    if (symbols.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr names;
    if (!section(symbols.sh_link, &names) || symbols.sh_entsize != sizeof(Elf64_Sym)) return std::nullopt;

    std::map<std::string, uint64_t> exports;
    for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      if (!ReadAt(image, symbols.sh_offset + offset, &symbol)) return std::nullopt;
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)) {
        continue;
      }
      // The name is read straight from the image, and strnlen below stops at the string section's
      // end, so an unterminated last name can't run past it.
      if (symbol.st_name >= names.sh_size || names.sh_offset + names.sh_size > image.size()) return std::nullopt;
      const char* name = image.data() + names.sh_offset + symbol.st_name;
      exports[std::string(name, strnlen(name, names.sh_size - symbol.st_name))] = symbol.st_value;
    }
    return exports;
  }
  return std::nullopt;
}
