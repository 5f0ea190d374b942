/*
 * Tests bundles from the archive layer up to loaded assets. Most cases build a small archive in
 * memory, open it from a file, from bytes or asynchronously, and check both the objects that come
 * out and the number of error entries logged. The asynchronous cases drive frames by hand, which
 * lets them tell a request finished by a poll from one finished by the frame pump. The archive
 * cases patch or damage bytes to show that a bad size or checksum ends in a BundleError. The
 * bundle cases create a Player before they open anything.
 */
#include "engine/asset_bundle.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/bundle_builder.h"
#include "engine/bundle_container.h"
#include "engine/game_object.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A type of this test only, registered the way other layers register theirs.
class Note : public engine::Object {
 public:
  // The same constant goes to the registration and to the builder, so the type name in the
  // manifest finds this test's factory.
  static constexpr const char* kAssetType = "TestNote";
  Note(std::string name, std::vector<std::uint8_t> bytes)
      : Object(std::move(name)), text(bytes.begin(), bytes.end()) {}
  std::string text;
};
// A namespace-scope object, so it is constructed before the tests run. The factory returns the
// note as a plain Object handle, the form in which the bundle keeps its loaded assets.
const engine::AssetTypeRegistration kNoteType{
    Note::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      return engine::Handle<engine::Object>(
          engine::MakeObject<Note>(std::move(name), std::move(bytes)));
    }};

// Three assets, two of them text and one of those empty; the counts 3 and 2 expected from
// LoadAllAssets below come from here.
std::vector<std::uint8_t> SampleBundle() {
  engine::BundleBuilder builder;
  builder.AddText("Hello.txt", Bytes("hello"));
  builder.Add("note", Note::kAssetType, Bytes("a note"));
  builder.AddText("empty", {});
  return builder.Build();
}

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before a test opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(AssetBundle, OpensFromFileAndBytesAndLoadsAssetsByNameAndType) {
  qmtest::TempDir dir;
  // Declared after the directory and therefore destroyed before it.
  engine::Player player({.packagePath = dir.path()});
  WriteFile(dir / "sample.ab", SampleBundle());
  // Both ways of opening go through the same checks, so a difference between the lazy file and the
  // bytes in memory would show.
  for (auto bundle : {engine::AssetBundle::LoadFromFile(dir / "sample.ab"),
                      engine::AssetBundle::LoadFromMemory(SampleBundle())}) {
    ASSERT_TRUE(bundle);
    auto text = bundle->LoadAsset<engine::TextAsset>("Hello.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "hello");
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Hello.txt"), text);  // same object again
    EXPECT_FALSE(bundle->LoadAsset<engine::TextAsset>("hello.txt"));     // names are exact
    EXPECT_FALSE(bundle->LoadAsset<engine::TextAsset>("note"));          // another type
    auto note = bundle->LoadAsset<Note>("note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "a note");
    // Without the template the type is passed as given, and an empty one skips the type
    // comparison.
    EXPECT_TRUE(bundle->LoadAsset("note", ""));  // the empty type takes any asset
    ASSERT_TRUE(bundle->LoadAsset<engine::TextAsset>("empty"));
    // An empty asset is still an object: the handle is set and only its bytes are empty.
    EXPECT_TRUE(bundle->LoadAsset<engine::TextAsset>("empty")->bytes().empty());
    EXPECT_EQ(bundle->LoadAllAssets().size(), 3u);
    EXPECT_EQ(bundle->LoadAllAssets("TextAsset").size(), 2u);
  }
}

TEST(AssetBundle, SomethingThatIsNotABundleGivesNothingAndOneError) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  engine::BundleArchiveWriter plain_zip;
  // A well-formed archive, so this case gets past the open and fails on the missing manifest,
  // unlike the other two.
  plain_zip.Add("a.txt", Bytes("no manifest"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases{{"text", Bytes("not an archive")},
                          {"empty", {}},
                          {"zip without manifest", plain_zip.Finish()}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFile(dir / "bad.ab", bytes);
    qmtest::LogCapture log;
    EXPECT_FALSE(engine::AssetBundle::LoadFromFile(dir / "bad.ab"));
    EXPECT_FALSE(engine::AssetBundle::LoadFromMemory(bytes));
    // One entry from the file and one from the bytes; the capture is made anew for each case, so
    // counts do not add up across cases.
    EXPECT_EQ(log.count(engine::LogType::Error), 2);
  }
  qmtest::LogCapture log;
  EXPECT_FALSE(engine::AssetBundle::LoadFromFile(dir / "missing.ab"));
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
}

TEST(AssetBundle, AsyncOpenCompletesInALaterFrameForAWaitingTask) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  auto host = engine::GameObject::Create("host");
  auto runner = host->AddComponent<engine::Component>();
  engine::Handle<engine::AssetBundle> good;
  bool bad_done = false;
  int started_frame = player.frameCount();
  int finished_frame = -1;
  // The coroutine reaches these locals through the closure object, so the closure is kept in a
  // named variable that outlives the frames below; a temporary lambda would be gone at the first
  // resume.
  auto task = [&]() -> engine::Task {
    auto request = engine::AssetBundle::LoadFromMemoryAsync(SampleBundle());
    auto broken = engine::AssetBundle::LoadFromMemoryAsync(Bytes("junk"));
    // Both opens are already running when the first await suspends. The second may have finished
    // by the time it is awaited.
    co_await request;
    co_await broken;
    good = request->assetBundle();
    // Done and without a bundle is how a failed open looks to its caller.
    bad_done = broken->IsDone() && !broken->assetBundle();
    finished_frame = engine::Time::frameCount();
  };
  qmtest::LogCapture log;
  runner->StartCoroutine(task());
  // The loads run on a worker: tick until they land, bounded in wall time, not in frames.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished_frame < 0 && std::chrono::steady_clock::now() < deadline) {
    player.Tick();
    // Gives the worker time to run, so that the loop does not spin through frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(good);
  // Strictly later: awaiting an open does not finish in the frame that started it.
  EXPECT_GT(finished_frame, started_frame);
  EXPECT_TRUE(bad_done);
  EXPECT_EQ(good->LoadAsset<engine::TextAsset>("Hello.txt")->text(), "hello");
  // The one entry belongs to the junk bytes; the good bundle logs nothing.
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
}

// A task that awaits an open whose worker finished between two frames resumes in the very next
// frame, not a frame later once the pump has run; the request is done at the first look, with no
// frame in between, for a bundle and for bytes that are not one alike.
TEST(AssetBundle, AsyncOpenIsDoneAtTheFirstLookAfterItsWorkerFinished) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool opens;
  };
  const Case cases[] = {{"a bundle", SampleBundle(), true}, {"junk", Bytes("junk"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir;
    engine::Player player({.packagePath = dir.path()});
    auto runner = engine::GameObject::Create("host")->AddComponent<engine::Component>();
    player.Tick();
    std::shared_ptr<engine::AssetBundleCreateRequest> seen;
    int resumed_frame = -1;
    auto task = [&]() -> engine::Task {
      auto request = engine::AssetBundle::LoadFromMemoryAsync(c.bytes);
      // A second owner outside the task, so the loop below can poll the request while the task
      // stays suspended.
      seen = request;
      co_await request;
      resumed_frame = engine::Time::frameCount();
    };
    qmtest::LogCapture log;
    runner->StartCoroutine(task());
    const int started_frame = player.frameCount();
    // Set before any further tick, which shows that StartCoroutine runs the task up to its first
    // await at once.
    ASSERT_TRUE(seen);
    // No frame runs here, so only the look itself can complete the request.
    bool done = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !done && std::chrono::steady_clock::now() < until;) {
      // The poll itself takes in the worker's result through Complete, so no pump has to run.
      done = seen->IsDone();
      if (!done) std::this_thread::yield();
    }
    ASSERT_TRUE(done) << "the request stayed open although no frame was needed to finish it";
    EXPECT_EQ(player.frameCount(), started_frame);
    EXPECT_EQ(static_cast<bool>(seen->assetBundle()), c.opens);
    EXPECT_EQ(log.count(engine::LogType::Error), c.opens ? 0 : 1);
    // Completing the request does not resume the task; that is left to the next tick.
    EXPECT_EQ(resumed_frame, -1);
    player.Tick();
    // If only the pump could complete the request, the task might see it one frame later, at
    // started_frame + 2.
    EXPECT_EQ(resumed_frame, started_frame + 1);
    // Done stays done, and the pump that no longer has anything to do neither logs nor rebuilds.
    player.Tick();
    EXPECT_TRUE(seen->IsDone());
    EXPECT_EQ(log.count(engine::LogType::Error), c.opens ? 0 : 1);
    if (c.opens) {
      EXPECT_EQ(seen->assetBundle()->LoadAsset<engine::TextAsset>("Hello.txt")->text(), "hello");
    }
  }
}

// Covers the three ways an asset and its bundle part: one asset released, the bundle closed with
// its assets kept, and the bundle closed with them destroyed.
TEST(AssetBundle, UnloadWithOrWithoutObjectsAndReleaseOfOneAsset) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  auto keep = engine::AssetBundle::LoadFromMemory(SampleBundle());
  auto text = keep->LoadAsset<engine::TextAsset>("Hello.txt");
  engine::Resources::UnloadAsset(text);
  // The handle still exists but its object is destroyed, and such a handle compares equal to null.
  EXPECT_TRUE(text == nullptr);
  auto again = keep->LoadAsset<engine::TextAsset>("Hello.txt");
  ASSERT_TRUE(again);  // a released asset is made anew on the next load
  keep->Unload(false);
  EXPECT_TRUE(keep == nullptr);
  EXPECT_TRUE(again);
  // The object behind an unloaded bundle's handle can still be called; it answers nothing instead
  // of reading a closed archive.
  EXPECT_FALSE(keep->LoadAsset("Hello.txt"));

  auto drop = engine::AssetBundle::LoadFromMemory(SampleBundle());
  auto note = drop->LoadAsset<Note>("note");
  drop->Unload(true);
  EXPECT_TRUE(note == nullptr);
}

// Writes `size` as the uncompressed size of the entry `name` in its local header and in the
// central directory of `archive`.
void ClaimEntrySize(std::vector<std::uint8_t>& archive, const std::string& name,
                    std::uint32_t size) {
  // Finds the header that starts with `signature` and bears `name` at offset `nameAt`, then
  // overwrites the four size bytes at `sizeAt`. Matching the name as well keeps the headers of
  // other entries unchanged.
  auto patch = [&](const char* signature, std::size_t nameAt, std::size_t sizeAt) {
    int patched = 0;
    // The bound covers the whole header up to the end of the name. The size field lies before the
    // name in both headers (22 + 4 <= 30 and 24 + 4 <= 46), so the write stays inside too.
    for (std::size_t at = 0; at + nameAt + name.size() <= archive.size(); ++at) {
      if (std::memcmp(archive.data() + at, signature, 4) != 0 ||
          std::memcmp(archive.data() + at + nameAt, name.data(), name.size()) != 0) {
        continue;
      }
      // Little-endian, lowest byte first: 0xFFFFFF00 is written as 00 FF FF FF.
      for (int b = 0; b < 4; ++b)
        archive[at + sizeAt + b] = static_cast<std::uint8_t>(size >> 8 * b);
      ++patched;
    }
    // No match would leave the archive honest, and two would mean that data was taken for a
    // header; either makes the test meaningless. Inside a lambda the assertion leaves only the
    // lambda.
    ASSERT_EQ(patched, 1) << signature;
  };
  // ZIP keeps the size twice, in the local header and in the central directory. Both are patched,
  // so the reader meets the same claim in either place.
  patch("PK\x03\x04", 30, 22);
  patch("PK\x01\x02", 46, 24);
}

// An entry whose header claims nearly 4 GiB while its archive holds a few kilobytes: the read
// fails, and it does so in a child whose address space has only 256 MiB to spare, so reserving
// what the header claims would end that child instead.
TEST(BundleContainer, WhatDoesNotOpenAsAnArchiveIsABundleErrorThatSaysWhy) {
  // The container layer reports by exception, where AssetBundle turns the same failures into an
  // empty handle and a log entry. The missing file must give the same error type as the unreadable
  // ones.
  qmtest::TempDir dir;
  WriteFile(dir / "text.ab", Bytes("not an archive"));
  WriteFile(dir / "empty.ab", {});
  for (const char* name : {"text.ab", "empty.ab", "missing.ab"}) {
    SCOPED_TRACE(name);
    try {
      engine::BundleContainer::OpenFile(dir / name);
      ADD_FAILURE() << "opened";
    } catch (const engine::BundleError& error) {
      EXPECT_STRNE(error.what(), "");
    }
  }
  try {
    engine::BundleContainer::OpenBytes(Bytes("not an archive"));
    ADD_FAILURE() << "opened";
  } catch (const engine::BundleError& error) {
    EXPECT_STRNE(error.what(), "");
  }
}

TEST(BundleContainer, AnEntryClaimingMoreThanItsArchiveHoldsFailsWithoutTakingThatMemory) {
  engine::BundleArchiveWriter writer;
  writer.Add("big", std::vector<std::uint8_t>(100000, 'a'));
  std::vector<std::uint8_t> archive = writer.Finish();
  ClaimEntrySize(archive, "big", 0xFFFFFF00u);
  // The child tells its outcome by exit code: 0 for the expected BundleError, 1 when the read
  // returns, 2 for any other exception such as bad_alloc, 3 when the limit cannot be set, 4 when
  // the archive does not open. It leaves through _exit, so it does not run the parent's exit
  // handlers.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first number in statm is the process's total address space in pages. Times the page size
    // it gives the bytes in use now, to which 256 MiB are added.
    std::ifstream status("/proc/self/statm");
    std::size_t pages = 0;
    status >> pages;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (std::size_t{256} << 20);
    // RLIMIT_AS counts reserved address space, not touched pages, so even an allocation of the
    // claimed size that is never written would fail.
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    std::unique_ptr<engine::BundleContainer> container;
    try {
      // The move empties only the child's copy of the archive, as fork gave each process its own.
      container = engine::BundleContainer::OpenBytes(std::move(archive));
    } catch (const engine::BundleError&) {
      ::_exit(4);
    }
    try {
      container->Read("big");
    } catch (const engine::BundleError&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only after a normal exit, so death by signal is ruled out first.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Entries larger than one piece, stored (incompressible) and deflated, read in pieces give the
// bytes Read gives; an entry whose stored bytes changed fails its CRC at its end, both ways.
TEST(BundleContainer, AnEntryReadInPiecesIsTheWholeReadAndADamagedOneFailsItsCheck) {
  // 2,621,440 bytes, enough for the three pieces expected below.
  std::vector<std::uint8_t> noise((5u << 20) / 2);
  std::uint32_t state = 12345;
  for (auto& byte : noise) {
    // A generator with a fixed seed gives the same noise on every run. The top byte is taken
    // because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  std::vector<std::uint8_t> text;
  // The phrase has 32 characters, so 81,920 repeats give exactly the size of the noise, and both
  // entries arrive in the same number of pieces.
  while (text.size() < noise.size()) {
    for (char c : std::string("the module text repeats itself; ")) text.push_back(c);
  }
  engine::BundleArchiveWriter writer;
  writer.Add("stored", noise);
  writer.Add("deflated", text);
  writer.Add("empty", {});
  std::vector<std::uint8_t> archive = writer.Finish();
  // The noise takes its full 2,621,440 bytes, which leaves the text at most 655,360; stored as it
  // is, the text would need four times that.
  ASSERT_LT(archive.size(), noise.size() + text.size() / 4);  // the text was deflated

  auto pieces = [](engine::BundleContainer& container, const std::string& name, int& count) {
    std::vector<std::uint8_t> joined;
    count = 0;
    bool found = container.ReadInPieces(name, [&](std::span<const std::uint8_t> piece) {
      joined.insert(joined.end(), piece.begin(), piece.end());
      ++count;
    });
    // An absent entry gives nullopt, while an empty one gives an empty vector, so the two stay
    // distinct.
    return found ? std::optional(joined) : std::nullopt;
  };
  auto container = engine::BundleContainer::OpenBytes(archive);
  int count = 0;
  for (const auto& [name, bytes] :
       {std::pair{"stored", noise}, {"deflated", text}, {"empty", std::vector<std::uint8_t>{}}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(container->Read(name), bytes);
    EXPECT_EQ(pieces(*container, name, count), bytes);
    // An empty entry is found, yet the callback is not called for it.
    EXPECT_EQ(count, bytes.empty() ? 0 : 3);
  }
  EXPECT_FALSE(pieces(*container, "missing", count));

  // The noise is stored uncompressed, so its first 64 bytes can be searched for in the archive to
  // find where the entry's data starts.
  auto at = std::search(archive.begin(), archive.end(), noise.begin(), noise.begin() + 64);
  ASSERT_NE(at, archive.end());
  // Flips one bit in the fifth byte from the end, which falls in the last piece and leaves the
  // headers intact, so the archive still opens.
  at[static_cast<std::ptrdiff_t>(noise.size()) - 5] ^= 0x01;
  auto damaged = engine::BundleContainer::OpenBytes(archive);
  EXPECT_THROW(damaged->Read("stored"), engine::BundleError);
  EXPECT_THROW(pieces(*damaged, "stored", count), engine::BundleError);
  EXPECT_EQ(count, 3);  // every piece went out before the check failed
  // The damage stays within its own entry; the neighbour still reads correctly.
  EXPECT_EQ(damaged->Read("deflated"), text);
}

TEST(AssetBundle, ReadAssetBytesGivesTheStoredBytesOfAnAssetOfTheTypeAsked) {
  engine::Player player({});
  qmtest::LogCapture log;
  auto bundle = engine::AssetBundle::LoadFromMemory(SampleBundle());
  ASSERT_TRUE(bundle);
  auto read = [&](const std::string& name, const std::string& type) {
    std::string joined;
    bool found = bundle->ReadAssetBytes(name, type, [&](std::span<const std::uint8_t> piece) {
      joined.append(piece.begin(), piece.end());
    });
    // Separates "not readable" from "empty": the asset named empty must give an empty string, not
    // nullopt.
    return found ? std::optional(joined) : std::nullopt;
  };
  EXPECT_EQ(read("Hello.txt", "TextAsset"), "hello");
  EXPECT_EQ(read("note", ""), "a note");
  EXPECT_EQ(read("empty", "TextAsset"), "");
  EXPECT_FALSE(read("note", "TextAsset"));
  EXPECT_FALSE(read("missing", ""));
  // Asking for a missing name or the wrong type is an ordinary answer and logs nothing.
  EXPECT_TRUE(log.messages(engine::LogType::Error).empty());
  bundle->Unload(false);
  // The same request succeeded above, so only the unload can account for the refusal.
  EXPECT_FALSE(read("Hello.txt", "TextAsset"));
}

TEST(BundleBuilder, RefusesBadNamesAndBuildsTheSameBytesForTheSameAssets) {
  engine::BundleBuilder builder;
  EXPECT_THROW(builder.AddText("", {}), std::invalid_argument);
  EXPECT_THROW(builder.AddText(engine::AssetBundle::kManifestEntry, {}), std::invalid_argument);
  builder.AddText("a", Bytes("x"));
  // The name alone decides: the second asset is refused although its bytes differ from the first.
  EXPECT_THROW(builder.AddText("a", Bytes("y")), std::invalid_argument);
  // Each call makes its own builder, so equal bytes mean that nothing in the output varies from
  // one build to the next.
  EXPECT_EQ(SampleBundle(), SampleBundle());
}

}  // namespace
