#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "catalogue/catalogue_envelope.h"
#include "catalogue/catalogue_signature.h"
#include "pack/build_settings.h"
#include "pack/module_signing.h"
#include "testsupport/build_paths.h"
#include "testsupport/http_server.h"
#include "testsupport/nginx_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/temp_dir.h"
#include "tools/catalogue_report.h"

namespace {

std::filesystem::path BinaryDir() {
  return qmtest::BinaryDir();
}

// status is what pclose returns, a wait status and not an exit code. Comparing it with 0 works
// directly, but any other expected code has to go through WEXITSTATUS. It stays -1 when the
// command could not be started, which fails every check for 0.
struct Output {
  int status = -1;
  std::string text;
};

// Runs a command line and collects its standard output.
Output RunCommand(const std::string& command) {
  Output output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  // Reads to the end of the output before closing. Closing early could end a child that is still
  // writing, and its status would then be that of a broken pipe. Standard error is not in the pipe
  // unless the command adds 2>&1.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.text.append(buffer.data(), n);
  output.status = ::pclose(pipe);
  return output;
}

// Both rounds run the same command on the same folder; the labels only name the round in a
// failure. The second is warm because the first has filled the data directory.
TEST(RunCommand, StartsTheGameOnAFreshAndAgainOnAWarmDataDirectory) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource();
  std::ifstream in(BinaryDir() / "lib" / "libqm_probe_module.so", std::ios::binary);
  std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  // Replaces the module only where the source already carries one, so the other code bundles keep
  // their contents.
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  fixture.WritePackage(source);
  // 300 frames at 300 frames per second keep each start to about one second. Standard error is
  // dropped, so the text checked below has to come on standard output.
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() + "' run --package '" +
                        fixture.packageDir().string() + "' --data '" +
                        (fixture.root() / "fresh").string() +
                        "' --frames 300 --fps 300 --verbose 2>/dev/null";
  for (const char* start : {"fresh", "warm"}) {
    SCOPED_TRACE(start);
    Output output = RunCommand(command);
    EXPECT_EQ(output.status, 0);
    EXPECT_NE(output.text.find("probe module entry 1"), std::string::npos) << output.text;
    // A desktop run logs: with --verbose the launcher's own lines are printed too.
    EXPECT_NE(output.text.find(fixture.settings().texts["loges"]["-1041"].get<std::string>()),
              std::string::npos);
  }
  // Nothing in the test creates this folder; run makes a missing data directory itself.
  EXPECT_TRUE(std::filesystem::exists(fixture.root() / "fresh"));
}

TEST(RunCommand, ExampleGameReportsWhatItFoundAndQuits) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource();
  std::ifstream in(BinaryDir() / "lib" / "libquillmere_example_game.so", std::ios::binary);
  std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  // Bundles outside the base group arrive by download; the game's first look-up uses the base.
  auto& base = source.groups.front().bundles;
  // resources_texts names resources_shared as its dependency, so looking up the welcome text must
  // open both. The checks below look for the second bundle as well as for the text.
  base.push_back(qmtest::TextBundle("resources_shared", {{"Palette", "warm"}}, {}, true));
  base.push_back(qmtest::TextBundle("resources_texts", {{"Welcome.txt", "Hello, player"}},
                                    {"resources_shared"}));
  fixture.WritePackage(source);
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() + "' run --package '" +
                        fixture.packageDir().string() + "' --data '" + fixture.dataDir().string() +
                        "' --frames 3000 --fps 300 2>&1";
  for (const char* start : {"fresh", "warm"}) {
    SCOPED_TRACE(start);
    Output output = RunCommand(command);
    EXPECT_EQ(output.status, 0);
    // The size in the message is that of the text: "Hello, player" has 13 characters of one byte
    // each.
    EXPECT_NE(output.text.find("example game: Texts/Welcome.txt from resources_texts (13 bytes): "
                               "Hello, player"),
              std::string::npos)
        << output.text;
    EXPECT_NE(output.text.find("dependencies opened with it: resources_shared"), std::string::npos);
    // With 3000 frames allowed, this shows that the game ended by itself; a run cut off by the
    // limit would say "frame limit reached" instead.
    EXPECT_NE(output.text.find("the game quit"), std::string::npos);
  }
}

// Single quotes make the shell take spaces and special characters literally. The path itself must
// hold no single quote, since that would end the quoting.
std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// A folder that is missing or cannot be read throws, which fails the test instead of passing as an
// empty set.
std::set<std::string> FileNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A failed check does not stop the test, so one run can report several missing parts. The failure
// is located in this helper, which is why the message names the part and prints the whole text.
void Contains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

// The main job end to end: the example project packed as version 1, a changed copy packed as the
// version 2 remote root and served on loopback, and the example game started on a fresh and then
// a warm data directory.
// A first start with no network plays what is local: what the package holds opens from the
// package before any download copies it, a look-up whose bundle only a server has finds nothing,
// and the game goes on to its end instead of dying in its task.
TEST(RunCommand, ExampleGameOnAnOfflineFirstStartPlaysWhatIsLocal) {
  auto source = qmtest::BaseSetSource();
  std::ifstream in(BinaryDir() / "lib" / "libquillmere_example_game.so", std::ios::binary);
  std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  source.groups.front().bundles.push_back(
      qmtest::TextBundle("resources_texts", {{"Welcome.txt", "Hello, player"}}));
  source.groups.push_back(
      {"levels",
       true,
       {qmtest::TextBundle("resources_levels", {{"Level1.json", "{}"}}, {}, true)}});
  qmtest::HttpServer failing;
  failing.Misbehave("/res_cfg.txt", {.fault = qmtest::HttpServer::Fault::ServerError});
  qmtest::HttpServer missing;
  missing.Misbehave("/res_cfg.txt", {.fault = qmtest::HttpServer::Fault::NotFound});
  struct Case {
    const char* what;
    std::string root;
  };
  const Case cases[] = {
      {"no remote root", ""},
      {"an unreachable root", "http://127.0.0.1:1/"},
      {"a root that answers 500", failing.url() + "/"},
      {"a root that answers 404", missing.url() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::PackageFixture fixture;
    fixture.WritePackage(source);
    std::string command = (c.root.empty() ? std::string("env -u QUILLMERE_REMOTE_ROOT ")
                                          : "QUILLMERE_REMOTE_ROOT='" + c.root + "' ") +
                          "'" + (BinaryDir() / "bin" / "quillmere").string() + "' run --package '" +
                          fixture.packageDir().string() + "' --data '" +
                          fixture.dataDir().string() + "' --frames 3000 --fps 300 2>&1";
    Output output = RunCommand(command);
    EXPECT_EQ(output.status, 0) << output.text;
    EXPECT_NE(output.text.find("Levels/Level1.json from resources_levels of hot-fix version 1"),
              std::string::npos)
        << output.text;
    EXPECT_EQ(output.text.find("is not local"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("example game: summary"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find("the game quit"), std::string::npos);
    EXPECT_EQ(output.text.find("exception"), std::string::npos) << output.text;
  }
}

TEST(RunCommand, ExampleGameUpdatesToTheServedHotFixThenStartsWarm) {
  qmtest::TempDir dir;
  const std::filesystem::path tool = BinaryDir() / "bin" / "quillmere";
  const std::filesystem::path module = BinaryDir() / "lib" / "libquillmere_example_game.so";
  const std::filesystem::path project = qmtest::SourceDir() / "examples" / "project";
  auto pack = [&](const std::filesystem::path& from, const std::string& where) {
    Output output = RunCommand(Quoted(tool) + " pack " + Quoted(from) + " " + where + " --module " +
                               Quoted(module) + " 2>&1");
    ASSERT_EQ(output.status, 0) << output.text;
  };
  pack(project, "-o " + Quoted(dir / "package"));
  std::filesystem::copy(project, dir / "v2", std::filesystem::copy_options::recursive);
  std::ofstream(dir / "v2/bundles/levels/Level1.json") << R"({"level": 1, "name": "Flooded"})";
  std::ofstream(dir / "v2/bundles/dlc/Bonus.json") << R"({"level": 99, "name": "Version two"})";
  pack(dir / "v2", "--remote-root " + Quoted(dir / "remote") + " --hot-version 2");

  // Only the changed bundle files, the envelope and the catalogue by its digest name need the
  // server (the envelope names no patch index, so changed bundles come whole); the rest ship in
  // the package.
  std::set<std::string> shipped = FileNames(dir / "package/streaming");
  std::set<std::string> expected_paths;
  for (const auto& name : FileNames(dir / "remote")) {
    if (name == "res_cfg.txt") continue;  // published for older clients, asked for by none here
    if (!shipped.contains(name) || name == "res_cfg.txt.sig") expected_paths.insert("/" + name);
  }
  ASSERT_EQ(expected_paths.size(), 4u);

  qmtest::HttpServer server;
  server.ServeFolder(dir / "remote");
  // The first root refuses connections; the game's update goes on with the second.
  std::string dead = "http://127.0.0.1:" + std::to_string(qmtest::FreeLoopbackPort());
  std::string command = "QUILLMERE_REMOTE_ROOT=" + dead + "," + server.url() + " " + Quoted(tool) +
                        " run --package " + Quoted(dir / "package") + " --data " +
                        Quoted(dir / "data") + " --frames 3000 --fps 300 2>&1";

  Output fresh = RunCommand(command);
  EXPECT_EQ(fresh.status, 0);
  // The seven bundles of the base set that version 2 keeps are local at once: the current
  // directory takes them as second names of the last directory's files.
  Contains(fresh.text,
           "adopted the remote catalogue: hot-fix version 2 (was 1), 11 bundles, "
           "4 not local yet");
  // The game's download is what the server serves; the two other files are package copies.
  Contains(fresh.text, "downloading 2 files, ");
  Contains(fresh.text, "; copying 2 files, ");
  Contains(fresh.text, "download complete: 2 of 2 files");
  Contains(fresh.text, "catalogue from " + server.url() + "/: fetched");
  Contains(fresh.text, "resources_dlc (");
  Contains(fresh.text, ") from " + server.url() + "/");
  Contains(fresh.text, "preload of group ui done");
  Contains(fresh.text, R"(Levels/Level1.json from resources_levels of hot-fix version 2: )"
                       R"({"level": 1, "name": "Flooded"})");
  Contains(fresh.text, R"(Dlc/Bonus.json from resources_dlc of hot-fix version 2: )"
                       R"({"level": 99, "name": "Version two"})");
  Contains(fresh.text,
           "music source: playing Chime.wav (0.30 s), volume 1, loop off, bypasses "
           "effects, ignores listener pause");
  Contains(fresh.text, "script: hello from Lua 5.4");
  Contains(fresh.text, "script: score 1,234,567, coins 98.7K, share 0.66");
  Contains(fresh.text, "script: played Sounds/Chime as a one-shot; music volume 1.0, music on");
  Contains(fresh.text,
           "effect source after the script: stopped no clip, volume 1, loop off, "
           "one-shot of Chime.wav");
  Contains(fresh.text, "the game quit");
  // The two changed bundles came from the server, two more from the package, which also gave
  // the base set's seven once, for both directories.
  Contains(fresh.text, "quillmere run: hot-fix version 2, 9 files copied from the package");
  std::int64_t served_bytes = 0;
  for (const auto& path : expected_paths) {
    if (!path.starts_with("/res_cfg."))
      served_bytes +=
          static_cast<std::int64_t>(std::filesystem::file_size(dir / "remote" / path.substr(1)));
  }
  Contains(fresh.text, "2 files fetched (" + qm::tools::ByteSize(served_bytes) + ")");
  int shared = 0;
  for (const auto& name : FileNames(dir / "data/HotFix/last")) {
    if (std::filesystem::path(name).extension() != ".ab") continue;
    EXPECT_TRUE(std::filesystem::equivalent(dir / "data/HotFix/cur" / name,
                                            dir / "data/HotFix/last" / name))
        << name;
    ++shared;
  }
  EXPECT_EQ(shared, 7);
  std::set<std::string> asked;
  for (const auto& seen : server.requests()) asked.insert(seen.path);
  EXPECT_EQ(asked, expected_paths);
  // Every bundle of version 2 now lies in the current hot-fix directory.
  std::set<std::string> current = FileNames(dir / "data/HotFix/cur");
  for (const auto& name : FileNames(dir / "remote")) {
    // The catalogue's digest-named copy lands under the catalogue's own name.
    bool digest_copy = name.rfind("res_cfg.", 0) == 0 && name != "res_cfg.txt.sig";
    if (!digest_copy) {
      EXPECT_TRUE(current.contains(name)) << name;
    }
  }

  std::size_t requests_before = server.requests().size();
  Output warm = RunCommand(command);
  EXPECT_EQ(warm.status, 0);
  Contains(warm.text, "nothing to download: every bundle of hot-fix version 2 is local");
  // Version 2 changed no base bundle, so the base set is the one the package gave, while the
  // game runs version 2.
  Contains(warm.text,
           "base set ready: catalogue of hot-fix version 1, from the last hot-fix directory");
  Contains(warm.text, "entering the game at hot-fix version 2");
  Contains(warm.text, "quillmere run: hot-fix version 2, ");
  Contains(warm.text, "catalogue from " + server.url() + "/: unchanged");
  Contains(warm.text, "freed 0 stale bundle files (0 bytes)");
  Contains(warm.text, R"({"level": 1, "name": "Flooded"})");
  Contains(warm.text, "script: played Sounds/Chime as a one-shot");
  Contains(warm.text, "the game quit");
  EXPECT_EQ(warm.text.find("download complete"), std::string::npos);
  // The warm start asks the server for the envelope only: it names the catalogue in place.
  ASSERT_EQ(server.requests().size(), requests_before + 1);
  EXPECT_EQ(server.requests().back().path, "/res_cfg.txt.sig");
}

// The option's own check for an existing directory turns this down while the command line is read,
// so Run is never called and the data path is not touched.
TEST(RunCommand, RefusesAMissingPackage) {
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() +
                        "' run --package /nonexistent/package --data /tmp 2>&1";
  Output output = RunCommand(command);
  EXPECT_NE(output.status, 0);
  EXPECT_NE(output.text.find("--package"), std::string::npos) << output.text;
}

}  // namespace

namespace {

std::string Tool() {
  return Quoted(BinaryDir() / "bin" / "quillmere");
}

std::vector<std::uint8_t> ProbeModule() {
  std::ifstream in(BinaryDir() / "lib" / "libqm_probe_module.so", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base set with the probe module as the game module.
qm::pack::PackageSource ProbeSource() {
  auto source = qmtest::BaseSetSource();
  for (auto& code : source.codes) {
    if (code.module) code.module = ProbeModule();
  }
  return source;
}

// `options` is inserted as it stands, so it can hold several arguments, and its caller quotes any
// paths. Standard error is merged in, so a check that some text is absent covers both streams.
std::string RunLine(const qmtest::PackageFixture& fixture, const std::string& options) {
  return Tool() + " run --package " + Quoted(fixture.packageDir()) + " --data " +
         Quoted(fixture.dataDir()) + " --fps 300 " + options + " 2>&1";
}

TEST(RunCommand, ByDefaultGivesAShortAccountAndKeepsTheFullLogForTheLogFile) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(ProbeSource());
  const std::string launcher_line = fixture.settings().texts["loges"]["-1041"].get<std::string>();
  const std::filesystem::path log_file = fixture.root() / "run.log";
  Output output = RunCommand(RunLine(fixture, "--frames 200 --log-file " + Quoted(log_file)));
  EXPECT_EQ(output.status, 0) << output.text;
  Contains(output.text,
           "base set ready: catalogue of hot-fix version 1, from the package (4 files copied");
  Contains(output.text, "entering the game at hot-fix version 1");
  Contains(output.text, "probe module entry 1");
  Contains(output.text, "quillmere run: hot-fix version 1, 4 files copied from the package (");
  Contains(output.text, "the game entered; frame limit reached after 200 frames");
  EXPECT_EQ(output.text.find(launcher_line), std::string::npos) << output.text;
  // The catalogue's own line is only in the log.
  EXPECT_EQ(output.text.find("\"hotVersion\""), std::string::npos);

  std::ifstream in(log_file);
  std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Contains(log, launcher_line);
  Contains(log, "\"hotVersion\":1");
  Contains(log, "probe module entry 1");
  // Every line of the log file starts with its UTC time to the millisecond.
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z .+)");
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  EXPECT_GT(count, 5);

  // --verbose shows the launcher's lines, but the catalogue's JSON only by its size.
  Output verbose = RunCommand(RunLine(fixture, "--frames 200 --verbose"));
  EXPECT_EQ(verbose.status, 0) << verbose.text;
  Contains(verbose.text, launcher_line);
  Contains(verbose.text, " of JSON, whole in the log file");
  EXPECT_EQ(verbose.text.find("\"hotVersion\""), std::string::npos) << verbose.text;

  // --quiet leaves warnings only: here the one that this tree's player has public keys.
  Output quiet = RunCommand(RunLine(fixture, "--frames 200 --quiet"));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.text.rfind("warning: DEVELOPMENT KEYS: ", 0), 0u) << quiet.text;
  EXPECT_EQ(std::count(quiet.text.begin(), quiet.text.end(), '\n'), 1) << quiet.text;
}

// Packages whose game can never enter: the run ends at once or after its wait, with the status
// that names the reason.
TEST(RunCommand, EndsWithTheStatusThatSaysWhyTheGameDidNotEnter) {
  using Source = qm::pack::PackageSource;
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*change)(Source&);
    const char* options;
    int status;
    const char* reason;
    // What happens to the written package's streaming folder, after `change`.
    void (*planted)(const fs::path& streaming) = nullptr;
  };
  static const std::string catalogue_name =
      qm::pack::BuildSettings::Default().texts["names"]["8"].get<std::string>();
  static const auto no_catalogue = [](const fs::path& streaming) {
    fs::remove(streaming / catalogue_name);
  };
  // A name that is a link to itself: every look at it fails with a loop of symbolic links.
  static const auto loop = [](const fs::path& file) {
    fs::remove(file);
    fs::create_symlink(file.filename(), file);
  };
  const std::vector<Case> cases = {
      {"no resources_fonts", [](Source& s) { s.groups[0].bundles.pop_back(); }, "", 3,
       "the package's catalogue lacks resources_fonts"},
      {"base group renamed", [](Source& s) { s.groups[0].name = "basis"; }, "", 3,
       "lacks resources_shaders, resources_fonts"},
      {"no game_core_asm", [](Source& s) { s.codes.pop_back(); }, "", 3, "lacks game_core_asm"},
      {"no module",
       [](Source& s) {
         for (auto& code : s.codes) code.module.reset();
       },
       "", 4, "no game module: the code bundle game_core_asm"},
      {"foreign signature",
       [](Source& s) {
         for (auto& code : s.codes) {
           if (!code.module) continue;
           auto module = *code.module;
           code.module.reset();
           code.assets.push_back({qm::pack::kModuleAssetName, "TextAsset", module});
           code.assets.push_back(
               {qm::pack::ModuleSignatureAssetName(qm::pack::BuildSettings::Default()), "TextAsset",
                std::vector<std::uint8_t>(64, 7)});
         }
       },
       "", 5, "the start was refused: game module refused"},
      {"a module that does not load",
       [](Source& s) {
         for (auto& code : s.codes) {
           if (code.module) code.module = std::vector<std::uint8_t>(256, 0x5a);
         }
       },
       "", 4, "no game module: the code bundle game_core_asm"},
      // Start-up stops in the frame the package's catalogue fails to read: neither the default
      // 60 s wait nor a frame limit of half an hour ends these runs.
      {"no catalogue", nullptr, "", 3, "the package has no catalogue", no_catalogue},
      {"no catalogue, frame limit", nullptr, "--wait 0 --frames 100000", 3,
       "the package has no catalogue", no_catalogue},
      {"the catalogue is a link loop", nullptr, "", 3,
       "/streaming/res_cfg.txt cannot be read: Too many levels of symbolic links",
       [](const fs::path& streaming) {
         for (const auto& entry : fs::directory_iterator(streaming)) {
           if (entry.path().filename() == catalogue_name) loop(entry.path());
         }
       }},
      {"every bundle is a link loop", nullptr, "", 3,
       "the package's files cannot be read: \"aot_meta_asm\" (",
       [](const fs::path& streaming) {
         std::vector<fs::path> bundles;
         for (const auto& entry : fs::directory_iterator(streaming)) {
           if (entry.path().extension() == ".ab") bundles.push_back(entry.path());
         }
         for (const auto& bundle : bundles) loop(bundle);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::PackageFixture fixture;
    Source source = ProbeSource();
    if (c.change != nullptr) c.change(source);
    fixture.WritePackage(source);
    if (c.planted != nullptr) c.planted(fixture.packageDir() / "streaming");
    auto started = std::chrono::steady_clock::now();
    Output output = RunCommand(RunLine(fixture, c.options));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(WEXITSTATUS(output.status), c.status) << output.text;
    Contains(output.text, c.reason);
    EXPECT_EQ(output.text.find("probe module entry"), std::string::npos);
    EXPECT_EQ(output.text.find("filesystem error"), std::string::npos) << output.text;
    // A refusal stops the run without waiting; 20 s stays far from the 60 s default wait.
    EXPECT_LT(seconds, 20) << output.text;
  }
}

TEST(ToolCommandLine, UnknownWordsAreUsageErrorsWithASuggestion) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"bogus", "unknown command \"bogus\""},
      {"pakc examples/project", "unknown command \"pakc\" (did you mean \"pack\"?)"},
      {"run --bogus", "unknown option \"--bogus\" for run"},
      {"run --package /tmp --data /tmp --frmaes 3",
       "unknown option \"--frmaes\" for run (did you mean \"--frames\"?)"},
      {"serve --prot 80 /tmp", "(did you mean \"--port\"?)"},
      {"inspect", "PACKAGE_OR_ROOT is required"},
      {"run --package /tmp --data /tmp --frames -1",
       "--frames: -1 is out of range: it must be 0 or more"},
      {"run --package /tmp --data /tmp --wait x", "--wait: \"x\" is not a number"},
      {"verify /tmp --threads 0", "--threads: 0 is out of range: it must be 1 or more"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    Output output = RunCommand(Tool() + " " + arguments + " 2>&1");
    EXPECT_EQ(WEXITSTATUS(output.status), 2) << output.text;
    Contains(output.text, message);
    // One line that says what is wrong, not a range of several hundred digits.
    EXPECT_LT(output.text.size(), 200u) << output.text;
  }
}

TEST(ToolCommandLine, VersionHelpAndDefaults) {
  Output version = RunCommand(Tool() + " --version");
  EXPECT_EQ(version.status, 0);
  Contains(version.text, "quillmere 0.1.0 (libquillmere 0.1.0)");
  auto settings = qm::pack::BuildSettings::Default();
  for (const auto& [key, id] : settings.KeyIds()) Contains(version.text, id);
  // This tree is built with the repository's own settings, whose keys are public.
  Contains(version.text,
           "DEVELOPMENT KEYS: libquillmere is built with the repository's public wrapping key, "
           "main key, module signing public keys, catalogue signing public keys; not for shipping");

  Output help = RunCommand(Tool() + " --help");
  EXPECT_EQ(help.status, 0);
  Contains(help.text, "Exit statuses:");
  Contains(help.text, "3  run: the base set is incomplete");
  Contains(help.text, "9  serve: the port is in use");

  // `help` alone is the tool's help, not the help of `help`.
  Output general = RunCommand(Tool() + " help");
  EXPECT_EQ(general.status, 0);
  EXPECT_EQ(general.text, help.text);

  Output run_help = RunCommand(Tool() + " help run");
  EXPECT_EQ(run_help.status, 0);
  Contains(run_help.text, "--fps INT:NONNEGATIVE=60");
  Contains(run_help.text, "=desktop");
  Contains(run_help.text, "--wait");
  Contains(run_help.text, "--log-file");
  Output serve_help = RunCommand(Tool() + " serve --help");
  Contains(serve_help.text, "--port INT=8080");
  EXPECT_NE(WEXITSTATUS(RunCommand(Tool() + " help bogus 2>&1").status), 0);
}

}  // namespace

namespace {

TEST(ToolCommandLine, FactsAsJsonAndFilesThatCannotBeWrittenAreErrors) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(ProbeSource());
  Output inspect = RunCommand(Tool() + " inspect " + Quoted(fixture.packageDir()) + " --json");
  ASSERT_EQ(inspect.status, 0) << inspect.text;
  auto facts = nlohmann::json::parse(inspect.text);
  EXPECT_EQ(facts["hotVersion"], 1);
  EXPECT_EQ(facts["bundles"], 4);
  EXPECT_EQ(facts["missing"], nlohmann::json::array());

  for (const char* option : {"--dot", "--svg"}) {
    SCOPED_TRACE(option);
    Output output = RunCommand(Tool() + " inspect " + Quoted(fixture.packageDir()) + " " + option +
                               " /nonexistent/folder/graph 2>&1");
    EXPECT_EQ(WEXITSTATUS(output.status), 1) << output.text;
    Contains(output.text, "cannot write the dependency graph to /nonexistent/folder/graph");
  }

  const std::filesystem::path project = qmtest::SourceDir() / "examples" / "project";
  const std::filesystem::path module = BinaryDir() / "lib" / "libquillmere_example_game.so";
  Output pack = RunCommand(Tool() + " pack " + Quoted(project) + " --module " + Quoted(module) +
                           " --json --remote-root " + Quoted(fixture.root() / "remote"));
  ASSERT_EQ(pack.status, 0) << pack.text;
  auto written = nlohmann::json::parse(pack.text);
  EXPECT_EQ(written["hotVersion"], 1);
  ASSERT_EQ(written["remoteRoot"]["files"].size(), 11u);
  EXPECT_EQ(written["remoteRoot"]["files"][0]["name"], "aot_meta_asm");
  EXPECT_TRUE(
      std::filesystem::exists(written["remoteRoot"]["files"][0]["file"].get<std::string>()));
}

}  // namespace

namespace {

TEST(PackCommand, WarnsOfTheDevelopmentKeysAndRefusesProjectsThatCannotStart) {
  qmtest::TempDir dir;
  const std::filesystem::path project = qmtest::SourceDir() / "examples" / "project";
  const std::string pack = Tool() + " pack " + Quoted(project) + " --module " +
                           Quoted(BinaryDir() / "lib" / "libquillmere_example_game.so") + " -o " +
                           Quoted(dir / "package");
  Output warned = RunCommand(pack + " 2>&1");
  EXPECT_EQ(warned.status, 0) << warned.text;
  Contains(warned.text, "warning: packing with the development keys of");
  Contains(warned.text, "quillmere new-settings FILE");
  Output silent = RunCommand(pack + " --allow-development-keys 2>&1");
  EXPECT_EQ(silent.status, 0) << silent.text;
  EXPECT_EQ(silent.text.find("warning"), std::string::npos) << silent.text;

  std::filesystem::create_directories(dir / "empty");
  std::ofstream(dir / "empty" / "quillmere-project.json") << "{}";
  Output refused = RunCommand(Tool() + " pack " + Quoted(dir / "empty") + " -o " +
                              Quoted(dir / "out") + " --allow-development-keys 2>&1");
  EXPECT_EQ(WEXITSTATUS(refused.status), 1) << refused.text;
  Contains(refused.text, "quillmere: " + (dir / "empty/quillmere-project.json").string() +
                             ": /groups: no group is named \"base\"");
  Contains(refused.text, "\nquillmere: " + (dir / "empty/quillmere-project.json").string() +
                             ": /codes: the base set needs a bundle named \"game_core_asm\"");
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));

  Output negative = RunCommand(pack + " --hot-version -5 2>&1");
  EXPECT_EQ(WEXITSTATUS(negative.status), 1) << negative.text;
  Contains(negative.text, "--hot-version: the hot-fix version -5 is negative");
}

// Patches come from sources read before anything is written: a bad source leaves the root as it
// was, and the root being replaced is read as the old version it still is.
TEST(PackCommand, PatchesFromEverySourceAreReadBeforeAnythingIsWritten) {
  qmtest::TempDir dir;
  const std::filesystem::path project = dir / "project";
  std::filesystem::copy(std::filesystem::path(QM_SOURCE_DIR) / "examples/project", project,
                        std::filesystem::copy_options::recursive);
  const std::filesystem::path root = dir / "root";
  const std::string pack = Tool() + " pack " + Quoted(project) + " --module " +
                           Quoted(BinaryDir() / "lib" / "libquillmere_example_game.so") +
                           " --allow-development-keys --remote-root " + Quoted(root);
  ASSERT_EQ(RunCommand(pack + " --hot-version 1 2>&1").status, 0);
  auto filesOf = [](const std::filesystem::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files[entry.path().filename().string()] = qmtest::ReadFileBytes(entry.path());
    }
    return files;
  };
  const auto v1 = filesOf(root);
  // A level changes, so that version 2 has a bundle worth patching from version 1.
  std::ofstream(project / "bundles/levels/Level1.json", std::ios::app) << "\n";

  Output bad = RunCommand(pack + " --hot-version 2 --patch-from " + Quoted(dir / "nowhere") +
                          " --patch-from " + Quoted(root) + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(bad.status), 1) << bad.text;
  Contains(bad.text, (dir / "nowhere").string());
  EXPECT_EQ(filesOf(root), v1);

  Output inPlace =
      RunCommand(pack + " --hot-version 2 --json --patch-from " + Quoted(root) + " 2>/dev/null");
  ASSERT_EQ(inPlace.status, 0) << inPlace.text;
  auto facts = nlohmann::json::parse(inPlace.text);
  const auto& patches = facts["remoteRoot"]["patches"]["patches"];
  ASSERT_EQ(patches.size(), 1u) << inPlace.text;
  EXPECT_EQ(patches[0]["bundle"], "resources_levels");
  EXPECT_TRUE(std::filesystem::exists(root / patches[0]["file"].get<std::string>()));
}

}  // namespace

namespace {

TEST(NewSettingsCommand, WritesFreshKeysThatPackWithoutTheWarningAndNeverOverwrites) {
  qmtest::TempDir dir;
  const std::filesystem::path file = dir / "studio.json";
  Output made = RunCommand(Tool() + " new-settings " + Quoted(file) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.text;
  auto studio = qm::pack::BuildSettings::Load(file);
  auto repository = qm::pack::BuildSettings::Default();
  EXPECT_TRUE(studio.DevelopmentKeys(repository.developmentKeyIds).empty());
  EXPECT_NE(studio.wrappingKey, repository.wrappingKey);
  EXPECT_EQ(studio.texts, repository.texts);
  // Both files hold secrets: each is its owner's alone.
  for (const char* name : {"studio.json", "studio_module_signing_key.pem"}) {
    EXPECT_EQ(std::filesystem::status(dir / name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  // The new key pair signs: a module packs with these settings, and without the warning.
  const std::filesystem::path project = qmtest::SourceDir() / "examples" / "project";
  Output pack =
      RunCommand(Tool() + " pack " + Quoted(project) + " --module " +
                 Quoted(BinaryDir() / "lib" / "libquillmere_example_game.so") + " --settings " +
                 Quoted(file) + " -o " + Quoted(dir / "package") + " 2>&1");
  EXPECT_EQ(pack.status, 0) << pack.text;
  EXPECT_EQ(pack.text.find("warning"), std::string::npos) << pack.text;

  // A folder for the keys that does not exist yet is made.
  const std::filesystem::path nested = dir / "keys" / "release" / "studio.json";
  Output into_new_folder = RunCommand(Tool() + " new-settings " + Quoted(nested) + " 2>&1");
  EXPECT_EQ(into_new_folder.status, 0) << into_new_folder.text;
  EXPECT_NO_THROW(qm::pack::BuildSettings::Load(nested));

  Output again = RunCommand(Tool() + " new-settings " + Quoted(file) + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(again.status), 1);
  Contains(again.text, "exists already");
  EXPECT_EQ(qm::pack::BuildSettings::Load(file).wrappingKey, studio.wrappingKey);

  // A link planted under the key's name, even one that leads nowhere yet, is never written
  // through.
  const std::filesystem::path planted = dir / "planted.json";
  std::filesystem::create_symlink(dir / "somewhere", dir / "planted_module_signing_key.pem");
  Output refused = RunCommand(Tool() + " new-settings " + Quoted(planted) + " 2>&1");
  EXPECT_EQ(WEXITSTATUS(refused.status), 1) << refused.text;
  Contains(refused.text, "exists already");
  EXPECT_FALSE(std::filesystem::exists(dir / "somewhere"));
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST(ResignCommand, RenewsARootsEnvelopeWithAnExpiryAndRefusesABadDuration) {
  qmtest::PackageFixture fixture;
  const std::filesystem::path root = fixture.root() / "root";
  fixture.WriteDirectory(qmtest::BaseSetSource(2), root);
  const auto before = qmtest::ReadFileBytes(root / "res_cfg.txt.sig");
  const std::int64_t now = QuillmereMain::AceHotFix::EnvelopeClockNow();
  Output renewed = RunCommand(Tool() + " resign " + Quoted(root) + " --expires 14d 2>&1");
  ASSERT_EQ(renewed.status, 0) << renewed.text;
  Contains(renewed.text, "hot-fix version 2");
  auto envelope = QuillmereMain::AceHotFix::CatalogueEnvelope::Parse(
      qmtest::ReadFileBytes(root / "res_cfg.txt.sig"));
  ASSERT_TRUE(envelope.expires);
  EXPECT_GE(*envelope.expires, now + 14 * 86400);
  EXPECT_LE(*envelope.expires, now + 14 * 86400 + 600);
  // The same catalogue, signed again: it still verifies for this build.
  auto old = QuillmereMain::AceHotFix::CatalogueEnvelope::Parse(before);
  EXPECT_EQ(envelope.catalogue, old.catalogue);
  EXPECT_EQ(
      QuillmereMain::AceHotFix::JudgeEnvelope(qmtest::ReadFileBytes(root / "res_cfg.txt.sig"), now)
          .problem,
      "");
  for (const char* bad : {"14", "0d", "-3h", "2w", "1e9d"}) {
    SCOPED_TRACE(bad);
    Output refused = RunCommand(Tool() + " resign " + Quoted(root) + " --expires " + bad + " 2>&1");
    EXPECT_NE(refused.status, 0) << refused.text;
    Contains(refused.text, "--expires");
  }
}

}  // namespace
