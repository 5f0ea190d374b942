// What the header and the dynamic symbol table of an ELF shared library say about it, read from
// its bytes without loading it: the machine it is built for and the symbols it defines. A build
// tool checks a game module of another architecture this way, where loading it cannot work.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

struct ElfImage {
  std::uint16_t machine = 0;                // e_machine
  bool is64 = false;                        // ELFCLASS64
  std::vector<std::string> definedSymbols;  // global and weak symbols the library defines

  // Whether this process's loader can load the image (same machine and word size).
  bool ForThisMachine() const;
  // "x86-64", "AArch64 (ARM64)", ... or "ELF machine 243".
  std::string Architecture() const;
  bool Defines(const std::string& symbol) const;
};

// Reads an ELF shared library (ET_DYN). Throws CodeModuleError naming what is wrong when the
// bytes are not one, or when a table lies outside the bytes.
ElfImage ReadElfImage(std::span<const std::uint8_t> bytes);

// The architecture this process runs on, named as ElfImage::Architecture names it.
std::string ThisMachineArchitecture();

}  // namespace engine
