#include "engine/elf_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/code_module.h"
#include "engine/code_module_abi.h"
#include "testsupport/build_paths.h"

namespace {

std::filesystem::path Fixture(const std::string& name) {
  return qmtest::BinaryDir() / "lib" / name;
}

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  EXPECT_TRUE(in) << Fixture(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fixtures are little-endian ELF64 files, as every target this builds for.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void Put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A machine other than this one: the same bytes, as a build for another architecture gives.
std::uint16_t OtherMachine() {
  return engine::ReadElfImage(ReadFixture("libqm_probe_module.so")).machine == 62 ? 183 : 62;
}

TEST(ElfImage, ReadsTheMachineAndTheDefinedSymbolsOfAModule) {
  auto probe = engine::ReadElfImage(ReadFixture("libqm_probe_module.so"));
  EXPECT_TRUE(probe.ForThisMachine());
  EXPECT_EQ(probe.Architecture(), engine::ThisMachineArchitecture());
  EXPECT_TRUE(probe.Defines(engine::kCodeModuleListingSymbol));
  // What the module only imports from the engine is not defined by it.
  EXPECT_FALSE(
      probe.Defines("_ZN6engine3Log4InfoERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));

  auto unlisted = engine::ReadElfImage(ReadFixture("libqm_unlisted_module.so"));
  EXPECT_TRUE(unlisted.Defines("UnlistedModuleAnswer"));
  EXPECT_FALSE(unlisted.Defines(engine::kCodeModuleListingSymbol));

  auto bytes = ReadFixture("libqm_probe_module.so");
  Put16(bytes, 18, OtherMachine());
  auto other = engine::ReadElfImage(bytes);
  EXPECT_FALSE(other.ForThisMachine());
  EXPECT_EQ(other.Architecture(), OtherMachine() == 183 ? "AArch64 (ARM64)" : "x86-64");
  EXPECT_TRUE(other.Defines(engine::kCodeModuleListingSymbol));
}

TEST(ElfImage, ReadsAModuleBuiltByTheArm64CrossCompiler) {
  if (!std::filesystem::exists(Fixture("libqm_foreign_module.so"))) {
    GTEST_SKIP() << "no AArch64 cross compiler (g++-aarch64-linux-gnu) at configure time";
  }
  auto image = engine::ReadElfImage(ReadFixture("libqm_foreign_module.so"));
  EXPECT_EQ(image.machine, 183);
  EXPECT_TRUE(image.is64);
  EXPECT_EQ(image.Architecture(), "AArch64 (ARM64)");
  EXPECT_FALSE(image.ForThisMachine());
  EXPECT_TRUE(image.Defines(engine::kCodeModuleListingSymbol));
}

// Damaged or hostile headers are refused with a reason, never read past the end of the bytes.
TEST(ElfImage, RefusesWhatIsNoSharedLibraryOrPointsOutsideTheFile) {
  const auto module = ReadFixture("libqm_probe_module.so");
  const std::uint64_t section_table = [&] {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | module[40 + i];
    return value;
  }();
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"text",
       [](auto& b) {
         b.assign({'n', 'o', 't', ' ', 'E', 'L', 'F'});
       },
       "ELF signature"},
      {"an executable", [](auto& b) { Put16(b, 16, 2); }, "not a shared library"},
      {"unknown class", [](auto& b) { b[4] = 9; }, "unknown ELF class"},
      {"cut after the header", [](auto& b) { b.resize(64); }, "beyond the end"},
      {"section table far out", [](auto& b) { Put64(b, 40, ~std::uint64_t{0} - 8); },
       "beyond the end"},
      {"huge section count", [](auto& b) { Put16(b, 60, 0xffff); }, "beyond the end"},
      {"symbol table far out",
       [&](auto& b) {
         // Every section's offset points past the end; the symbol table's read fails first.
         const std::uint16_t count = static_cast<std::uint16_t>(b[60] | (b[61] << 8));
         for (std::uint16_t i = 0; i < count; ++i) Put64(b, section_table + i * 64 + 24, 1u << 30);
       },
       "beyond the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = module;
    c.damage(bytes);
    try {
      engine::ReadElfImage(bytes);
      ADD_FAILURE() << "no error";
    } catch (const engine::CodeModuleError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace
