#include "engine/code_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/code_module_probe.h"
#include "testsupport/build_paths.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  std::filesystem::path file = qmtest::BinaryDir() / "lib" / name;
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// rfind with position 0 can match at the start alone, which makes it a prefix test.
int EntryLines(const qmtest::LogCapture& log) {
  int lines = 0;
  for (const auto& message : log.messages(engine::LogType::Log)) {
    if (message.rfind("probe module entry", 0) == 0) ++lines;
  }
  return lines;
}

class CodeModuleSources : public ::testing::TestWithParam<engine::CodeModule::Source> {};

TEST_P(CodeModuleSources, LoadsFindsAndInvokes) {
  qmtest::LogCapture log;
  auto bytes = ReadFixture("libqm_probe_module.so");
  auto module = engine::CodeModule::Load(bytes, GetParam());
  ASSERT_TRUE(module);
  EXPECT_EQ(module->source(), GetParam());
  const engine::CodeType* type = module->GetType("QuillmereGame.GameStart");
  ASSERT_NE(type, nullptr);
  const engine::CodeMethod* main = type->GetMethod("Main");
  ASSERT_NE(main, nullptr);
  main->Invoke();
  main->Invoke();
  EXPECT_EQ(EntryLines(log), 2);
  EXPECT_EQ(type->GetMethod("main"), nullptr);  // names are case-sensitive
  EXPECT_EQ(module->GetType("QuillmereGame"), nullptr);
  ASSERT_NE(module->GetType("Probe.Empty"), nullptr);
  EXPECT_TRUE(module->GetType("Probe.Empty")->methods().empty());
  // The exception is thrown in the module's code and caught by type here, which works because both
  // sides share one C++ runtime.
  EXPECT_THROW(type->GetMethod("Throw")->Invoke(), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(BothSources, CodeModuleSources,
                         ::testing::Values(engine::CodeModule::Source::MemoryFile,
                                           engine::CodeModule::Source::TemporaryFile),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // each source is spelled out as a plain word.
                           return info.param == engine::CodeModule::Source::MemoryFile
                                      ? std::string("MemoryFile")
                                      : std::string("TemporaryFile");
                         });

TEST(CodeModule, EachLoadIsItsOwnCopy) {
  // Loading the same bytes again, also after the first copy is gone, gives a fresh module with
  // its own state rather than the loader's cached one.
  qmtest::LogCapture log;
  auto bytes = ReadFixture("libqm_probe_module.so");
  auto first = engine::CodeModule::Load(bytes);
  auto second = engine::CodeModule::Load(bytes);
  first->GetType("QuillmereGame.GameStart")->GetMethod("Main")->Invoke();
  second->GetType("QuillmereGame.GameStart")->GetMethod("Main")->Invoke();
  // The second copy is still held here, so the third load happens with one copy released and
  // another alive.
  first.reset();
  auto third = engine::CodeModule::Load(bytes);
  third->GetType("QuillmereGame.GameStart")->GetMethod("Main")->Invoke();
  // The three lines are identical: each copy reports entry 1, and none carries on from a count
  // left by another.
  std::vector<std::string> expected(3, "probe module entry 1 loader absent");
  EXPECT_EQ(log.messages(engine::LogType::Log), expected);
  // An exact 3 takes for granted that nothing else was loaded earlier in this process.
  EXPECT_EQ(engine::CodeModule::LoadCount(), 3);
  // Each handle is a temporary that goes at the end of its statement. The log then holds 3 + 40 =
  // 43 lines, and the last still says entry 1.
  for (int i = 0; i < 40; ++i) {
    engine::CodeModule::Load(bytes)
        ->GetType("QuillmereGame.GameStart")
        ->GetMethod("Main")
        ->Invoke();
  }
  EXPECT_EQ(log.messages(engine::LogType::Log).size(), 43u);
  EXPECT_EQ(log.messages(engine::LogType::Log).back(), expected.back());
}

TEST(CodeModule, RefusesBytesThatAreNotAModule) {
  std::vector<std::uint8_t> garbage(4096, 0x5a);
  EXPECT_THROW(engine::CodeModule::Load(garbage), engine::CodeModuleError);
  EXPECT_THROW(engine::CodeModule::Load(std::vector<std::uint8_t>{}), engine::CodeModuleError);
  try {
    // This one is a real library, so it gets past the loader and fails in ReadListing; the message
    // must name the missing symbol, which tells this case from bytes that do not load.
    engine::CodeModule::Load(ReadFixture("libqm_unlisted_module.so"));
    FAIL() << "a library without a listing loaded";
  } catch (const engine::CodeModuleError& error) {
    EXPECT_NE(std::string(error.what()).find("QuillmereCodeModuleListing"), std::string::npos);
  }
  // None of the three attempts counts, not even the library that opened, because the count follows
  // the listing check.
  EXPECT_EQ(engine::CodeModule::LoadCount(), 0);
}

TEST(CodeModule, LeavesNoTemporaryFileBehind) {
  qmtest::TempDir tmp;
  // TMPDIR must point to the empty directory before the load, and the source is named outright
  // because the default would prefer a memory file and prove nothing about cleanup.
  ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
  auto module = engine::CodeModule::Load(ReadFixture("libqm_probe_module.so"),
                                         engine::CodeModule::Source::TemporaryFile);
  EXPECT_TRUE(module);
  // Checked while the module is still held: the file's name has to be gone once loading is done,
  // not merely after the module is released.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace

namespace {

TEST(ProbeCodeModule, ListsTheTypesWithoutLoadingTheModuleHere) {
  // Compared with the value before the probe, so loads made earlier in the process do not matter.
  int loads_before = engine::CodeModule::LoadCount();
  auto types = engine::ProbeCodeModule(ReadFixture("libqm_probe_module.so"));
  EXPECT_EQ(engine::CodeModule::LoadCount(), loads_before);
  auto entry = std::find_if(types.begin(), types.end(), [](const engine::ListedCodeType& type) {
    return type.fullName == "QuillmereGame.GameStart";
  });
  ASSERT_NE(entry, types.end());
  EXPECT_NE(std::find(entry->methods.begin(), entry->methods.end(), "Main"), entry->methods.end());
}

TEST(ProbeCodeModule, RefusesWhatDoesNotLoadOrListsNothing) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const std::string text = "not a shared library\n";
  // The first two cases ask for the common message prefix alone, since the loader's own wording
  // varies; the third must show that the child's exact reason came back through the pipe.
  const std::vector<Case> cases = {
      {"text", std::vector<std::uint8_t>(text.begin(), text.end()), "code module"},
      {"empty", {}, "code module"},
      {"no listing", ReadFixture("libqm_unlisted_module.so"), "does not export"},
  };
  for (const auto& [what, bytes, reason] : cases) {
    SCOPED_TRACE(what);
    try {
      engine::ProbeCodeModule(bytes);
      // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would leave the
      // test.
      ADD_FAILURE() << "no error";
    } catch (const engine::CodeModuleError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
}

// A module appended a piece at a time loads as the whole bytes do; the image opens once.
TEST(CodeModuleImage, PiecesLoadAsTheWholeModuleAndTheImageOpensOnce) {
  qmtest::LogCapture log;
  auto bytes = ReadFixture("libqm_probe_module.so");
  engine::CodeModuleImage image;
  std::span<const std::uint8_t> rest(bytes);
  // The uneven sizes put the boundaries at bytes 1, 4096 and 74096, with the remainder appended
  // after the loop. first() needs that many bytes left, so the fixture must be at least 74096
  // bytes long.
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{70000}}) {
    image.Append(rest.first(size));
    rest = rest.subspan(size);
  }
  image.Append(rest);
  auto module = image.Load();
  ASSERT_TRUE(module);
  ASSERT_NE(module->GetType("QuillmereGame.GameStart"), nullptr);
  module->GetType("QuillmereGame.GameStart")->GetMethod("Main")->Invoke();
  EXPECT_EQ(EntryLines(log), 1);
  // Once Load has opened the image, both more bytes and a second Load are refused.
  EXPECT_THROW(image.Append(bytes), engine::CodeModuleError);
  EXPECT_THROW(image.Load(), engine::CodeModuleError);
}

TEST(CodeModuleImage, BytesThatAreNoModuleDoNotLoad) {
  engine::CodeModuleImage image;
  std::string text = "not a module";
  image.Append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Append takes the bytes without judging them; the error comes when Load tries to open them.
  EXPECT_THROW(image.Load(), engine::CodeModuleError);
}

}  // namespace
