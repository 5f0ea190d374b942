#include "engine/elf_image.h"

#include <algorithm>
#include <limits>

#include "engine/code_module.h"

namespace engine {

namespace {

// The few ELF constants this reader needs, from the System V ABI.
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint8_t kBigEndian = 2;
constexpr std::uint16_t kSharedObject = 3;      // ET_DYN
constexpr std::uint32_t kDynamicSymbols = 11;   // SHT_DYNSYM
constexpr std::uint16_t kUndefinedSection = 0;  // SHN_UNDEF
constexpr std::uint8_t kBindGlobal = 1;
constexpr std::uint8_t kBindWeak = 2;

constexpr std::uint16_t kMachineX86 = 3;
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kMachineX86_64 = 62;
constexpr std::uint16_t kMachineAArch64 = 183;
constexpr std::uint16_t kMachineRiscV = 243;

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = kMachineX86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = kMachineAArch64;
#elif defined(__i386__)
constexpr std::uint16_t kThisMachine = kMachineX86;
#elif defined(__arm__)
constexpr std::uint16_t kThisMachine = kMachineArm;
#elif defined(__riscv)
constexpr std::uint16_t kThisMachine = kMachineRiscV;
#else
constexpr std::uint16_t kThisMachine = 0;
#endif
constexpr bool kThis64 = sizeof(void*) == 8;

std::string MachineName(std::uint16_t machine, bool is64) {
  switch (machine) {
    case kMachineX86:
      return "x86 (32-bit)";
    case kMachineArm:
      return "ARM (32-bit)";
    case kMachineX86_64:
      return "x86-64";
    case kMachineAArch64:
      return "AArch64 (ARM64)";
    case kMachineRiscV:
      return is64 ? "RISC-V (64-bit)" : "RISC-V (32-bit)";
    default:
      return "ELF machine " + std::to_string(machine);
  }
}

[[noreturn]] void Refuse(const std::string& what) {
  throw CodeModuleError("code module is not an ELF shared library: " + what);
}

// Reads fields of the image in its own byte order, every read checked against its end.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool little) : bytes_(bytes), little_(little) {}

  std::uint64_t Field(std::uint64_t offset, std::size_t width) const {
    if (offset > bytes_.size() || bytes_.size() - offset < width) {
      Refuse("a table lies beyond the end of the file");
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      std::uint64_t byte = bytes_[offset + (little_ ? width - 1 - i : i)];
      value = (value << 8) | byte;
    }
    return value;
  }
  // The NUL-terminated text at `offset` within the table [start, start + size).
  std::string Text(std::uint64_t start, std::uint64_t size, std::uint64_t offset) const {
    if (start > bytes_.size() || size > bytes_.size() - start || offset >= size) {
      Refuse("a symbol name lies outside its string table");
    }
    auto table = bytes_.subspan(start, size);
    auto end = std::find(table.begin() + static_cast<std::ptrdiff_t>(offset), table.end(), 0);
    if (end == table.end()) Refuse("a symbol name is not terminated");
    return std::string(table.begin() + static_cast<std::ptrdiff_t>(offset), end);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool little_;
};

}  // namespace

bool ElfImage::ForThisMachine() const {
  return machine == kThisMachine && is64 == kThis64;
}

std::string ElfImage::Architecture() const {
  return MachineName(machine, is64);
}

bool ElfImage::Defines(const std::string& symbol) const {
  return std::find(definedSymbols.begin(), definedSymbols.end(), symbol) != definedSymbols.end();
}

std::string ThisMachineArchitecture() {
  return MachineName(kThisMachine, kThis64);
}

ElfImage ReadElfImage(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 16 || bytes[0] != 0x7f || bytes[1] != 'E' || bytes[2] != 'L' ||
      bytes[3] != 'F') {
    Refuse("the file does not start with the ELF signature");
  }
  if (bytes[4] != kClass32 && bytes[4] != kClass64) Refuse("unknown ELF class");
  if (bytes[5] != kLittleEndian && bytes[5] != kBigEndian) Refuse("unknown byte order");
  ElfImage image;
  image.is64 = bytes[4] == kClass64;
  const Reader read(bytes, bytes[5] == kLittleEndian);
  // Header and section-header layouts differ only in the width of addresses and offsets.
  const std::size_t word = image.is64 ? 8 : 4;
  if (read.Field(16, 2) != kSharedObject) Refuse("the file is not a shared library (ET_DYN)");
  image.machine = static_cast<std::uint16_t>(read.Field(18, 2));
  const std::uint64_t section_table = read.Field(image.is64 ? 40 : 32, word);
  const std::uint64_t entry_size = read.Field(image.is64 ? 58 : 46, 2);
  const std::uint64_t sections = read.Field(image.is64 ? 60 : 48, 2);
  if (sections == 0) return image;
  if (entry_size < (image.is64 ? 64u : 40u)) Refuse("section headers are too small");

  struct Section {
    std::uint32_t type;
    std::uint32_t link;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entrySize;
  };
  auto section = [&](std::uint64_t index) {
    if (index >= sections) Refuse("a section refers to a section that does not exist");
    const std::uint64_t at = section_table + index * entry_size;
    return Section{
        .type = static_cast<std::uint32_t>(read.Field(at + 4, 4)),
        .link = static_cast<std::uint32_t>(read.Field(at + (image.is64 ? 40 : 24), 4)),
        .offset = read.Field(at + (image.is64 ? 24 : 16), word),
        .size = read.Field(at + (image.is64 ? 32 : 20), word),
        .entrySize = read.Field(at + (image.is64 ? 56 : 36), word),
    };
  };
  if (section_table > bytes.size() || sections > (bytes.size() - section_table) / entry_size) {
    Refuse("the section headers lie beyond the end of the file");
  }
  for (std::uint64_t i = 0; i < sections; ++i) {
    const Section symbols = section(i);
    if (symbols.type != kDynamicSymbols) continue;
    const std::size_t symbol_size = image.is64 ? 24 : 16;
    if (symbols.entrySize < symbol_size) Refuse("symbol entries are too small");
    const Section names = section(symbols.link);
    const std::uint64_t count = symbols.size / symbols.entrySize;
    for (std::uint64_t s = 1; s < count; ++s) {  // entry 0 is the null symbol
      const std::uint64_t at = symbols.offset + s * symbols.entrySize;
      const auto info = static_cast<std::uint8_t>(read.Field(at + (image.is64 ? 4 : 12), 1));
      const auto shndx = static_cast<std::uint16_t>(read.Field(at + (image.is64 ? 6 : 14), 2));
      const std::uint8_t bind = info >> 4;
      if (shndx == kUndefinedSection || (bind != kBindGlobal && bind != kBindWeak)) continue;
      image.definedSymbols.push_back(read.Text(names.offset, names.size, read.Field(at, 4)));
    }
  }
  return image;
}

}  // namespace engine
