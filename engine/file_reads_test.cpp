// Reads go through the player's file back end, as writes do: a back end that keeps files
// elsewhere serves ReadWholeFile, MappedFile and DirectoryNames while its player lives, and the
// disk serves them again afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "engine/directory_names.h"
#include "engine/mapped_file.h"
#include "engine/player.h"
#include "engine/safe_write.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/temp_dir.h"

namespace {

// Files held in memory for reading; writes go to the disk as the fault back end's do.
class MemoryReads final : public qmtest::FaultFileBackend {
 public:
  std::map<std::filesystem::path, std::string> files;
  int reads = 0;
  int maps = 0;

  bool ListNames(const std::filesystem::path& dir, std::vector<char>& names) override {
    bool any = false;
    for (const auto& [path, text] : files) {
      if (path.parent_path() != dir) continue;
      std::string name = path.filename().string();
      names.insert(names.end(), name.c_str(), name.c_str() + name.size() + 1);
      any = true;
    }
    return any;
  }

  std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path,
                                      std::size_t /*spare*/) override {
    ++reads;
    auto found = files.find(path);
    if (found == files.end()) {
      throw std::filesystem::filesystem_error(
          "not held", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return {found->second.begin(), found->second.end()};
  }

  class Held final : public engine::FileMapping {
   public:
    explicit Held(const std::string& text) : text_(text) {}
    std::span<const std::uint8_t> bytes() const override {
      return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
    }

   private:
    std::string text_;
  };
  std::unique_ptr<engine::FileMapping> Map(const std::filesystem::path& path) override {
    ++maps;
    auto found = files.find(path);
    if (found == files.end()) {
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                              "not held " + path.string());
    }
    return std::make_unique<Held>(found->second);
  }
};

std::string Text(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(FileReads, ThePlayersBackEndServesReadsMappingsAndListingsWhileItLives) {
  qmtest::TempDir dir;
  const auto held = dir / "held.bin";
  auto backend = std::make_shared<MemoryReads>();
  backend->files[held] = "from the back end";
  {
    engine::Player player({.persistentDataPath = dir.path(), .files = backend});
    EXPECT_EQ(Text(engine::ReadWholeFile(held)), "from the back end");
    engine::MappedFile mapped(held);
    EXPECT_EQ(Text(mapped.bytes()), "from the back end");
    EXPECT_THROW(engine::ReadWholeFile(dir / "other.bin"), std::filesystem::filesystem_error);
    EXPECT_THROW(engine::MappedFile(dir / "other.bin"), std::system_error);
    engine::DirectoryNames listed(dir.path());
    EXPECT_TRUE(listed.opened());
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.contains("held.bin"));
    EXPECT_FALSE(engine::DirectoryNames(dir / "elsewhere").opened());
  }
  EXPECT_EQ(backend->reads, 2);
  EXPECT_EQ(backend->maps, 2);
  // Without a player the disk answers: the held file is not there.
  EXPECT_THROW(engine::ReadWholeFile(held), std::filesystem::filesystem_error);
  const std::uint8_t ok[] = {'o', 'k'};
  engine::SafeWriteFile(held, ok);
  EXPECT_EQ(Text(engine::MappedFile(held).bytes()), "ok");
  EXPECT_TRUE(engine::DirectoryNames(dir.path()).contains("held.bin"));
  EXPECT_EQ(backend->reads, 2);
}

}  // namespace
