/*
 * Loads the web back end through LoadWebTransport and drives requests over it against a loopback
 * server. One test uses the engine's own module and expects a download to land; the parameterised
 * one puts something unusable in the module's place and expects a two-step chain to fail without
 * touching server or disk. In both, the loaded transport goes into the Player's settings, and
 * ticking that player carries each request to its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "engine/dl_library.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "engine/web_request_transport.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tick.h"

namespace engine {
namespace {

// Where the engine library and its modules are in this build.
std::filesystem::path EngineDirectory() {
  // The address of a function that the engine defines leads to the engine's library, so the test
  // needs no build path of its own.
  return LoadedLibrary::DirectoryHolding(reinterpret_cast<const void*>(&LoadWebTransport));
}

void TickUntilDone(Player& player, const WebRequest& request) {
  qmtest::TickUntil(player, [&] { return request.IsDone(); });
}

TEST(WebTransportModuleTest, TheEnginesModuleCarriesRequestsToTheLoopbackServer) {
  std::string whyNot;
  auto transport = LoadWebTransport(EngineDirectory(), &whyNot);
  EXPECT_EQ(whyNot, "");
  // The module keeps one transport for the process, the one requests get by default.
  EXPECT_EQ(transport.get(), &DefaultWebTransport());

  qmtest::TempDir dir;
  qmtest::HttpServer server;
  auto body = qmtest::PatternBytes(200 * 1024);
  server.Put("/module.bin", body);
  Player player(PlayerSettings{.persistentDataPath = dir.path(), .transport = transport});
  auto request = WebRequest::Get(server.url() + "/module.bin");
  request->SetDestination(dir / "module.bin");
  request->SendWebRequest();
  TickUntilDone(player, *request);
  EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(qmtest::ReadFileBytes(dir / "module.bin"), body);
}

// One way for a load to fail. `make` is a plain function pointer, so the lambdas given for it
// cannot capture anything.
struct BrokenModule {
  const char* name;
  // Puts what stands in the module's place into the directory.
  void (*make)(const std::filesystem::path& directory);
  // What the error says besides the module's path.
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const BrokenModule& module, std::ostream* out) {
  *out << module.name;
}

class BrokenModuleTest : public ::testing::TestWithParam<BrokenModule> {};

TEST_P(BrokenModuleTest, EveryRequestFailsWithTheReasonAndNothingLands) {
  qmtest::TempDir modules;
  GetParam().make(modules.path());
  std::string whyNot;
  auto transport = LoadWebTransport(modules.path(), &whyNot);
  const std::string file = (modules / WebTransportModuleName()).string();
  // The message is built in layers: LoadWebTransport's fixed prefix, then the loader's own text
  // with the path and the cause. Each check covers one part.
  EXPECT_NE(whyNot.find("the transfer back end did not load"), std::string::npos) << whyNot;
  EXPECT_NE(whyNot.find(file), std::string::npos) << whyNot;
  EXPECT_NE(whyNot.find(GetParam().reason), std::string::npos) << whyNot;

  // The server is there and has the file: only the back end is missing.
  qmtest::TempDir dir;
  qmtest::HttpServer server;
  server.Put("/a", "a");
  server.Put("/b", "b");
  Player player(PlayerSettings{.persistentDataPath = dir.path(), .transport = transport});
  // Shared with the callback, which keeps its own reference and adds one result for each step that
  // ends.
  auto seen = std::make_shared<std::vector<WebRequestResult>>();
  auto first = WebRequest::Get(server.url() + "/a");
  first->SetDestination(dir / "a");
  first->ContinueWith([seen, url = server.url(), to = dir / "b"](WebRequestResult finished) {
    seen->push_back(finished);
    std::optional<WebFollowUp> next;
    // The first call answers a step for /b; the second finds two results, answers nothing and so
    // ends the chain.
    if (seen->size() == 1) next = WebFollowUp{.url = url + "/b", .destination = to};
    return next;
  });
  first->SendWebRequest();
  TickUntilDone(player, *first);
  // The follow-up is linked before the first step is marked done, so it can be read here. The
  // assertion is fatal because the next lines dereference it.
  ASSERT_NE(first->next(), nullptr);
  TickUntilDone(player, *first->next());
  for (const auto& step : {first, first->next()}) {
    EXPECT_EQ(step->result(), WebRequestResult::ConnectionError) << step->url();
    EXPECT_EQ(step->error(), whyNot) << step->url();
  }
  EXPECT_EQ(*seen, std::vector<WebRequestResult>(2, WebRequestResult::ConnectionError));
  EXPECT_EQ(server.RequestCount("/a") + server.RequestCount("/b"), 0);
  // The directory is both the player's data path and the home of both destinations, so being empty
  // also rules out a leftover temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The expected reasons are the Linux dynamic loader's wording, except for the last. The trailing
// lambda names each test after its case, which must therefore be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    , BrokenModuleTest,
    ::testing::Values(BrokenModule{"Missing", [](const std::filesystem::path&) {},
                                   "No such file or directory"},
                      BrokenModule{"NotALibrary",
                                   [](const std::filesystem::path& directory) {
                                     qmtest::WriteFileBytes(directory / WebTransportModuleName(),
                                                            qmtest::PatternBytes(4096));
                                   },
                                   "invalid ELF header"},
                      // A library that loads but is not a back end.
                      BrokenModule{"NoEntry",
                                   [](const std::filesystem::path& directory) {
                                     // Copied under the back end's file name, so that opening it
                                     // succeeds and only the lookup of the entry point fails.
                                     std::filesystem::copy_file(
                                         EngineDirectory() / "libqm_unlisted_module.so",
                                         directory / WebTransportModuleName());
                                   },
                                   "has no quillmere_web_transport"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine
