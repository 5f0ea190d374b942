#include "engine/web_request.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "engine/content_digest.h"
#include "engine/kept_partial.h"
#include "engine/player.h"
#include "engine/receive_rate_limit.h"
#include "engine/sha256.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/https_server.h"
#include "testsupport/nginx_server.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

using qmtest::HttpServer;

class WebRequestTest : public ::testing::Test {
 protected:
  explicit WebRequestTest(std::size_t connectionsPerHost = 16)
      : player_(PlayerSettings{.persistentDataPath = dir_.path(),
                               .transferConnectionsPerHost = connectionsPerHost}) {}

  // Ticks until `request` is done, failing the test after ten seconds of real time.
  void TickUntilDone(const WebRequest& request) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request.IsDone() && std::chrono::steady_clock::now() < limit) {
      player_.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT_TRUE leaves this helper but not the test that called it, so the caller's own
    // checks still run on an unfinished request.
    ASSERT_TRUE(request.IsDone()) << request.url();
  }

  std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder) {
    // Directory order is unspecified, so callers compare the count or a list of at most one name.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      files.push_back(entry.path().filename());
    }
    return files;
  }

  qmtest::TempDir dir_;
  Player player_;
  HttpServer server_;
};

TEST_F(WebRequestTest, BodyInMemoryAndCountsStayReadableAfterRelease) {
  auto body = qmtest::PatternBytes(300 * 1024);
  server_.Put("/a.bin", body);
  auto request = WebRequest::Get(server_.url() + "/a.bin");
  request->SendWebRequest();
  EXPECT_FALSE(request->IsDone());  // outcomes are only seen inside a frame
  TickUntilDone(*request);
  EXPECT_EQ(request->result(), WebRequestResult::Success);
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(request->data(), body);
  EXPECT_EQ(request->downloadedBytes(), body.size());
  EXPECT_TRUE(request->error().empty());
}

// The transport rules, against real servers on loopback: every request names the client and
// its version, a redirect from https to plain http is refused before anything is sent in the
// clear, and one from https to https is followed.
TEST(WebTransportRules, RequestsCarryTheUserAgentAndHttpsNeverFallsBackToHttp) {
  qmtest::TempDir dir;
  qmtest::TempDir root;
  std::ofstream(root / "served.bin") << "over tls";
  qmtest::HttpsServer https(root.path());
  HttpServer http;
  http.Put("/leaked.bin", std::string("in the clear"));
  https.Redirect("/down.bin", http.url() + "/leaked.bin");
  https.Redirect("/moved.bin", https.url() + "/served.bin");
  Player player(PlayerSettings{.persistentDataPath = dir.path(),
                               .transferCertificateAuthorities = https.certificateFile()});
  auto Fetch = [&player](const std::string& url) {
    auto request = WebRequest::Get(url);
    request->SendWebRequest();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request->IsDone() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(request->IsDone()) << url;
    return request;
  };

  auto plain = Fetch(http.url() + "/leaked.bin");
  EXPECT_EQ(plain->result(), WebRequestResult::Success);
  ASSERT_EQ(http.requests().size(), 1u);
  EXPECT_EQ(http.requests()[0].userAgent, "Quillmere/0.1.0");

  auto moved = Fetch(https.url() + "/moved.bin");
  EXPECT_EQ(moved->result(), WebRequestResult::Success) << moved->error();
  EXPECT_EQ(std::string(moved->data().begin(), moved->data().end()), "over tls");

  auto down = Fetch(https.url() + "/down.bin");
  EXPECT_NE(down->result(), WebRequestResult::Success);
  EXPECT_TRUE(down->data().empty());
  EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(WebRequestTest, OutcomesTellHttpErrorsFromNetworkErrors) {
  server_.Put("/x", qmtest::PatternBytes(200 * 1024));
  server_.Misbehave("/404", {.fault = HttpServer::Fault::NotFound});
  server_.Misbehave("/500", {.fault = HttpServer::Fault::ServerError});
  // The server cuts the connection at 70000 of 204800 bytes, so the answer has begun but its body
  // stays short: a network error, not an HTTP one.
  server_.Misbehave("/x", {.fault = HttpServer::Fault::Drop, .afterBytes = 70000});
  // The spaces and the percent sign must come out of FileUrl as %20 and %25, or the transfer would
  // look for another file.
  auto local = dir_ / "a local file%.txt";
  qmtest::WriteFileBytes(local, {'h', 'i'});
  struct Case {
    std::string url;
    WebRequestResult result;
    bool http;
    bool network;
  };
  std::vector<Case> cases = {
      {server_.url() + "/404", WebRequestResult::ProtocolError, true, false},
      {server_.url() + "/500", WebRequestResult::ProtocolError, true, false},
      {server_.url() + "/x", WebRequestResult::ConnectionError, false, true},
      {"http://127.0.0.1:1/closed", WebRequestResult::ConnectionError, false, true},
      {"file://" + (dir_ / "missing.txt").string(), WebRequestResult::ConnectionError, false, true},
      {FileUrl(local), WebRequestResult::Success, false, false},
  };
  for (const auto& c : cases) {
    auto request = WebRequest::Get(c.url);
    request->SendWebRequest();
    TickUntilDone(*request);
    EXPECT_EQ(request->result(), c.result) << c.url << ": " << request->error();
    EXPECT_EQ(request->isHttpError(), c.http) << c.url;
    EXPECT_EQ(request->isNetworkError(), c.network) << c.url;
    EXPECT_EQ(request->succeeded(), c.result == WebRequestResult::Success) << c.url;
  }
}

TEST_F(WebRequestTest, DestinationReceivesTheBodyOnlyOnSuccess) {
  auto folder = dir_ / "out";
  std::filesystem::create_directories(folder);
  auto body = qmtest::PatternBytes(500 * 1024, 7);
  server_.Put("/good", body);
  server_.Put("/broken", body);
  // The break at 100000 of 512000 bytes comes after data has arrived, so there is a temporary file
  // to clean up.
  server_.Misbehave("/broken", {.fault = HttpServer::Fault::Drop, .afterBytes = 100000});
  server_.Misbehave("/missing", {.fault = HttpServer::Fault::NotFound});

  auto good = WebRequest::Get(server_.url() + "/good");
  good->SetDestination(folder / "good.bin");
  good->SendWebRequest();
  TickUntilDone(*good);
  EXPECT_EQ(good->result(), WebRequestResult::Success);
  EXPECT_TRUE(good->data().empty());
  EXPECT_EQ(qmtest::ReadFileBytes(folder / "good.bin"), body);

  // A failure leaves an existing file as it was and no temporary file beside it.
  qmtest::WriteFileBytes(folder / "kept.bin", {'o', 'l', 'd'});
  for (const char* path : {"/broken", "/missing"}) {
    auto failed = WebRequest::Get(server_.url() + path);
    // The destination exists already, and no partial is asked for, so a failure has to leave
    // exactly the old three bytes.
    failed->SetDestination(folder / "kept.bin");
    failed->SendWebRequest();
    TickUntilDone(*failed);
    EXPECT_FALSE(failed->succeeded()) << path;
  }
  EXPECT_EQ(qmtest::ReadFileBytes(folder / "kept.bin"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // These are good.bin and kept.bin; a third entry would be a temporary file left behind.
  EXPECT_EQ(FilesIn(folder).size(), 2u);
}

TEST_F(WebRequestTest, NotModifiedAnswerSucceedsAndLeavesTheDestinationAsItIs) {
  server_.Put("/cfg", std::string("version two"));
  auto target = dir_ / "cfg.txt";
  auto first = WebRequest::Get(server_.url() + "/cfg");
  first->SetDestination(target);
  first->SendWebRequest();
  TickUntilDone(*first);
  ASSERT_TRUE(first->succeeded());
  EXPECT_FALSE(first->notModified());
  ASSERT_FALSE(first->entityTag().empty());

  // Different content in the target makes a 304 answer that wrote to it visible: the three bytes
  // must still be there afterwards.
  qmtest::WriteFileBytes(target, {'o', 'l', 'd'});
  auto again = WebRequest::Get(server_.url() + "/cfg");
  again->SetDestination(target);
  again->SetRequestHeader("If-None-Match", first->entityTag());
  again->SendWebRequest();
  TickUntilDone(*again);
  EXPECT_TRUE(again->succeeded());
  EXPECT_TRUE(again->notModified());
  EXPECT_EQ(again->responseCode(), 304);
  EXPECT_EQ(again->downloadedBytes(), 0u);
  EXPECT_EQ(again->entityTag(), first->entityTag());
  EXPECT_EQ(qmtest::ReadFileBytes(target), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(FilesIn(dir_.path()).size(), 1u);  // no temporary file stays beside it

  // A tag that no longer names the file gets the whole body.
  auto changed = WebRequest::Get(server_.url() + "/cfg");
  changed->SetDestination(target);
  changed->SetRequestHeader("If-None-Match", "\"something else\"");
  changed->SendWebRequest();
  TickUntilDone(*changed);
  EXPECT_FALSE(changed->notModified());
  EXPECT_EQ(qmtest::ReadFileBytes(target).size(), std::string("version two").size());

  EXPECT_THROW(WebRequest::Get("http://127.0.0.1/")->SetRequestHeader("X", "a\r\nB: c"),
               std::invalid_argument);
}

TEST_F(WebRequestTest, LocalFileToADestinationLandsWholeOverSeveralPieces) {
  // Larger than one copy piece, with a name that needs percent-encoding.
  auto body = qmtest::PatternBytes((8u << 20) + 12345, 3);
  // FileUrl has to turn the spaces into %20 and the # into %23; a bare # would begin a URL
  // fragment and cut the name short.
  auto source = dir_ / "package file #1.bin";
  qmtest::WriteFileBytes(source, body);
  auto folder = dir_ / "out";
  std::filesystem::create_directories(folder);
  // A FIFO would block its reader until a writer came, a directory never reads as a file.
  auto fifo = dir_ / "pipe.bin";
  // Nobody ever opens the other end, so a reader that waited on it would still be running at the
  // ten-second limit.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir_ / "folder.bin");
  struct Case {
    std::string url;
    std::filesystem::path destination;
    WebRequestResult result;
    // A case without words accepts whatever error text there is, because an empty string is found
    // at position 0.
    std::string words;  // in the error
  };
  for (const auto& c : std::vector<Case>{
           {FileUrl(source), folder / "copy.bin", WebRequestResult::Success},
           {FileUrl(dir_ / "missing.bin"), folder / "missing.bin",
            WebRequestResult::ConnectionError, "No such file"},
           {FileUrl(source), dir_ / "no-such-folder" / "copy.bin",
            WebRequestResult::DataProcessingError},
           {FileUrl(fifo), folder / "pipe.bin", WebRequestResult::ConnectionError,
            "not a regular file"},
           {FileUrl(dir_ / "folder.bin"), folder / "folder.bin", WebRequestResult::ConnectionError,
            "not a regular file"},
       }) {
    auto request = WebRequest::Get(c.url);
    request->SetDestination(c.destination);
    request->SendWebRequest();
    TickUntilDone(*request);
    EXPECT_EQ(request->result(), c.result) << c.url << ": " << request->error();
    if (c.result == WebRequestResult::Success) {
      EXPECT_EQ(request->downloadedBytes(), body.size());
      EXPECT_EQ(qmtest::ReadFileBytes(c.destination), body);
    } else {
      EXPECT_FALSE(request->error().empty());
      EXPECT_NE(request->error().find(c.words), std::string::npos) << request->error();
      EXPECT_FALSE(std::filesystem::exists(c.destination));
    }
  }
  // Three of the failed cases aim at this folder as well, so a temporary file they left would show
  // up as a second name.
  EXPECT_EQ(FilesIn(folder), std::vector<std::filesystem::path>{"copy.bin"});
}

// A package copy is held to the SHA-256 it is expected to have before it is renamed into place.
TEST_F(WebRequestTest, ALocalCopyLandsOnlyWithTheExpectedSha256) {
  auto body = qmtest::PatternBytes(100000, 5);
  auto source = dir_ / "package.bin";
  qmtest::WriteFileBytes(source, body);
  auto other = body;
  other.back() ^= 1;
  for (bool right : {false, true}) {
    auto destination = dir_ / "copy.bin";
    auto request = WebRequest::Get(FileUrl(source));
    request->SetDestination(destination);
    request->ExpectContent({.size = body.size(), .sha256 = Sha256Hex(right ? body : other)});
    request->SendWebRequest();
    TickUntilDone(*request);
    EXPECT_EQ(request->succeeded(), right) << request->error();
    EXPECT_EQ(std::filesystem::exists(destination), right);
    if (!right) {
      EXPECT_EQ(request->error(),
                "copy.bin: expected SHA-256 " + Sha256Hex(other) + ", received " + Sha256Hex(body));
    }
  }
}

// A local source the caller knows to be missing (from a listing of its folder) fails in every
// step of a chain just as a missing file does, with the same words, even where the file is
// there: the disk is not asked.
TEST_F(WebRequestTest, ASourceKnownMissingFailsAsAMissingFileWithoutLookingAtIt) {
  auto present = dir_ / "present.bin";
  qmtest::WriteFileBytes(present, qmtest::PatternBytes(1000));
  auto folder = dir_ / "out";
  std::filesystem::create_directories(folder);
  auto missing = WebRequest::Get(FileUrl(dir_ / "missing.bin"));
  missing->SetDestination(folder / "missing.bin");
  missing->SendWebRequest();
  TickUntilDone(*missing);
  ASSERT_EQ(missing->result(), WebRequestResult::ConnectionError);
  std::string said = missing->error();
  auto at = said.find((dir_ / "missing.bin").string());
  ASSERT_NE(at, std::string::npos) << said;
  // The path is the one part expected to differ, so swapping it gives the words expected for the
  // present file.
  said.replace(at, (dir_ / "missing.bin").string().size(), present.string());

  auto known = WebRequest::Get(FileUrl(present));
  known->SetDestination(folder / "first.bin");
  known->SetSourceMissing(true);
  auto asked = std::make_shared<int>(0);
  known->ContinueWith([asked, url = FileUrl(present), folder](WebRequestResult) {
    std::optional<WebFollowUp> next;
    // The first call finds 0 and starts second.bin; the second finds 1 and returns nothing, so the
    // chain has two steps.
    if ((*asked)++ == 0) {
      next = WebFollowUp{.url = url, .destination = folder / "second.bin", .sourceMissing = true};
    }
    return next;
  });
  known->SendWebRequest();
  TickUntilDone(*known);
  ASSERT_NE(known->next(), nullptr);
  TickUntilDone(*known->next());
  for (const auto& step : {known, known->next()}) {
    EXPECT_EQ(step->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(step->error(), said);
    // The file holds 1000 bytes, so a count of 0 shows that none were taken from it.
    EXPECT_EQ(step->downloadedBytes(), 0u);
  }
  EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(WebRequestTest, UnwritableDestinationIsAFailureNotSilence) {
  server_.Put("/a", std::string("content"));
  auto request = WebRequest::Get(server_.url() + "/a");
  request->SetDestination(dir_ / "no-such-folder" / "a.bin");
  request->SendWebRequest();
  TickUntilDone(*request);
  EXPECT_EQ(request->result(), WebRequestResult::DataProcessingError);
  EXPECT_NE(request->error().find("no-such-folder"), std::string::npos) << request->error();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no-such-folder"));
}

// An endless or oversize answer is cut off at the body's bound, in memory, in a file and in a
// local copy: never more than the bound is taken, and nothing lands.
TEST_F(WebRequestTest, ABodyPastItsBoundIsCutOffThereAndNothingLands) {
  server_.Misbehave("/endless", {.fault = HttpServer::Fault::Endless});
  server_.Misbehave("/endless-404", {.fault = HttpServer::Fault::Endless, .endlessStatus = 404});
  server_.Put("/long", qmtest::PatternBytes(300 * 1024));
  auto local = dir_ / "local.bin";
  qmtest::WriteFileBytes(local, qmtest::PatternBytes(6000));
  auto folder = dir_ / "out";
  std::filesystem::create_directories(folder);
  struct Case {
    std::string url;
    bool toFile;
    std::uint64_t limit;  // through LimitBody
    std::optional<std::uint64_t> expectedSize;
    WebRequestResult result;
    std::uint64_t bound;  // in the error
  };
  for (const auto& c : std::vector<Case>{
           {server_.url() + "/endless",
            false,
            4096,
            {},
            WebRequestResult::DataProcessingError,
            4096},
           {server_.url() + "/endless", true, 0, 5000, WebRequestResult::DataProcessingError, 5000},
           {server_.url() + "/endless", true, 9000, 5000, WebRequestResult::DataProcessingError,
            5000},
           // The announced length is refused before a body byte is taken.
           {server_.url() + "/long", true, 70000, {}, WebRequestResult::DataProcessingError, 70000},
           {server_.url() + "/long", false, 0, 1000, WebRequestResult::DataProcessingError, 1000},
           // An error answer stays one, however long.
           {server_.url() + "/endless-404", true, 5000, {}, WebRequestResult::ProtocolError, 0},
           {FileUrl(local), true, 0, 5999, WebRequestResult::DataProcessingError, 5999},
       }) {
    SCOPED_TRACE(c.url);
    auto request = WebRequest::Get(c.url);
    auto destination = folder / "file.bin";
    if (c.toFile) request->SetDestination(destination);
    request->LimitBody(c.limit);
    if (c.expectedSize) request->ExpectContent({.size = c.expectedSize});
    request->SendWebRequest();
    TickUntilDone(*request);
    EXPECT_EQ(request->result(), c.result) << request->error();
    if (c.bound > 0) {
      EXPECT_NE(request->error().find("larger than the " + std::to_string(c.bound) + " bytes"),
                std::string::npos)
          << request->error();
      EXPECT_LE(request->downloadedBytes(), c.bound);
    }
    EXPECT_LE(request->data().size(), c.bound);
    EXPECT_TRUE(FilesIn(folder).empty());
  }
  // Within its bound the same body lands.
  auto request = WebRequest::Get(FileUrl(local));
  request->SetDestination(folder / "whole.bin");
  request->ExpectContent({.size = 6000});
  request->SendWebRequest();
  TickUntilDone(*request);
  EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
}

// A server that trickles its body fails the transfer as a connection error once the average
// speed has stayed below the player's minimum for its window, long before the body would end.
TEST(WebRequestSpeedTest, ATrickleBelowTheMinimumSpeedFailsAsAConnectionError) {
  qmtest::TempDir dir;
  Player player(PlayerSettings{.persistentDataPath = dir.path(),
                               .minTransferSpeed = 1024,
                               .minTransferSpeedWindow = std::chrono::seconds(1)});
  HttpServer server;
  server.Put("/slow", qmtest::PatternBytes(64 * 1024));
  server.Misbehave("/slow", {.fault = HttpServer::Fault::Drip,
                             .dripBytes = 16,
                             .dripPause = std::chrono::milliseconds(100)});
  for (bool toFile : {false, true}) {
    auto request = WebRequest::Get(server.url() + "/slow");
    if (toFile) request->SetDestination(dir / "slow.bin");
    request->SendWebRequest();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request->IsDone() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(request->IsDone());
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError) << request->error();
    EXPECT_NE(request->error().find("too slow"), std::string::npos) << request->error();
    EXPECT_LT(request->downloadedBytes(), 64u * 1024);
    EXPECT_FALSE(std::filesystem::exists(dir / "slow.bin"));
  }
}

TEST_F(WebRequestTest, AbortEndsAStalledTransferAndLeavesNoFile) {
  server_.Put("/slow", qmtest::PatternBytes(400 * 1024));
  // The server stops at 65536 of 409600 bytes without finishing the body, so the transfer hangs
  // until something ends it.
  server_.Misbehave("/slow", {.fault = HttpServer::Fault::Stall, .afterBytes = 65536});
  auto request = WebRequest::Get(server_.url() + "/slow");
  request->SetDestination(dir_ / "slow.bin");
  request->SendWebRequest();
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The count moves only inside Tick, so frames have to run while waiting for the bytes.
  while (request->downloadedBytes() < 65536 && std::chrono::steady_clock::now() < limit) {
    player_.Tick();
  }
  ASSERT_EQ(request->downloadedBytes(), 65536u);
  EXPECT_FALSE(request->IsDone());
  // Abort marks the transfer and asks the back end to stop; the request turns done in a later
  // frame, when Poll sees the flag.
  request->Abort();
  TickUntilDone(*request);
  EXPECT_EQ(request->result(), WebRequestResult::Aborted);
  EXPECT_EQ(request->downloadedBytes(), 65536u);
  // The player's data folder is this one, so a prefs.sqlite is accepted; slow.bin or a temporary
  // file is not.
  EXPECT_TRUE(FilesIn(dir_.path()).empty() ||
              FilesIn(dir_.path()) == std::vector<std::filesystem::path>{"prefs.sqlite"});
}

TEST_F(WebRequestTest, ReleasingTheLastHandleAbortsTheTransfer) {
  server_.Put("/slow", qmtest::PatternBytes(400 * 1024));
  server_.Misbehave("/slow", {.fault = HttpServer::Fault::Stall, .afterBytes = 1000});
  {
    auto request = WebRequest::Get(server_.url() + "/slow");
    request->SetDestination(dir_ / "slow.bin");
    request->SendWebRequest();
    // The number of bytes received by the end of these frames does not matter: the release must
    // clean up either way.
    for (int i = 0; i < 20; ++i) player_.Tick();
  }
  // The transfer thread removes the temporary file once it has dropped the transfer.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // No frame runs here, since the request is gone and the back end cleans up by itself.
  while (!FilesIn(dir_.path()).empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

class ResumeTest : public WebRequestTest {
 protected:
  // A first attempt that breaks after `after` bytes, kept for a repeat.
  std::shared_ptr<WebRequest> BrokenAttempt(std::size_t after) {
    // With times set to 1 the fault hits this attempt alone, and the repeat is served normally.
    server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = after, .times = 1});
    auto first = WebRequest::Get(server_.url() + "/big");
    first->SetDestination(dir_ / "big.bin");
    first->KeepPartialOnFailure(true);
    first->SendWebRequest();
    TickUntilDone(*first);
    return first;
  }
  std::shared_ptr<WebRequest> Repeat(WebRequest& previous) {
    auto next = WebRequest::Get(server_.url() + "/big");
    next->SetDestination(dir_ / "big.bin");
    // Must follow SetDestination: ResumeFrom compares destinations and quietly does nothing when
    // they differ.
    next->ResumeFrom(previous);
    next->SendWebRequest();
    TickUntilDone(*next);
    return next;
  }
  std::vector<std::uint8_t> body_ = qmtest::PatternBytes(1024 * 1024, 3);
};

TEST_F(ResumeTest, RepeatAsksForTheRestAndLandsTheWholeFile) {
  server_.Put("/big", body_);
  auto first = BrokenAttempt(300000);
  ASSERT_EQ(first->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(first->partialBytes(), 300000u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "big.bin"));
  auto next = Repeat(*first);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_TRUE(next->resumed());
  // 1048576 - 300000 = 748576 bytes: the count covers the resumed part alone, not the kept bytes.
  EXPECT_EQ(next->downloadedBytes(), body_.size() - 300000);
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "big.bin"), body_);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Range offsets start at 0, so 300000 is the first byte that the partial file lacks.
  EXPECT_EQ(seen[1].range, "bytes=300000-");
  // If-Range carries the validator, which makes the server send the whole file when it has changed
  // in the meantime.
  EXPECT_FALSE(seen[1].ifRange.empty());
  EXPECT_EQ(FilesIn(dir_.path()).size(), 1u);
}

TEST_F(ResumeTest, AResumedFileIsCheckedWholeWithOrWithoutADigest) {
  // Checked by size only, nothing is hashed, so the kept bytes must still count for the size;
  // with digests, the kept bytes count for them as well.
  enum Digest { None, Right, Wrong };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    Digest xxh128;
    Digest sha256;
    WebRequestResult result;
    const char* words = "";  // in the error
  };
  const Case cases[] = {
      {"size only", body_.size(), None, None, WebRequestResult::Success},
      {"size and digest", body_.size(), Right, None, WebRequestResult::Success},
      {"wrong size", body_.size() + 1, None, None, WebRequestResult::DataProcessingError,
       "not the rest of a file of"},
      {"wrong digest", body_.size(), Wrong, None, WebRequestResult::DataProcessingError,
       "content digest"},
      {"size and SHA-256", body_.size(), Right, Right, WebRequestResult::Success},
      // The SHA-256 is the proof: a matching XXH3-128 does not make up for it.
      {"wrong SHA-256", body_.size(), Right, Wrong, WebRequestResult::DataProcessingError,
       "expected SHA-256"},
  };
  server_.Put("/big", body_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "big.bin");
    auto first = BrokenAttempt(300000);
    ASSERT_EQ(first->partialBytes(), 300000u);
    auto next = WebRequest::Get(server_.url() + "/big");
    next->SetDestination(dir_ / "big.bin");
    next->ResumeFrom(*first);
    auto other = body_;
    other[0] ^= 1;
    auto digest = [&](Digest which, auto of) {
      return which == None ? std::string() : of(which == Right ? body_ : other);
    };
    next->ExpectContent(
        {.size = c.size,
         .digest = digest(c.xxh128, [](const auto& bytes) { return ContentDigest::Of(bytes); }),
         .sha256 = digest(c.sha256, [](const auto& bytes) { return Sha256Hex(bytes); })});
    next->SendWebRequest();
    TickUntilDone(*next);
    // A range that cannot be the rest of a file of the expected size is refused at once.
    EXPECT_EQ(next->resumed(), c.size == body_.size());
    EXPECT_EQ(next->result(), c.result) << next->error();
    EXPECT_NE(next->error().find(c.words), std::string::npos) << next->error();
    EXPECT_EQ(std::filesystem::exists(dir_ / "big.bin"), c.result == WebRequestResult::Success);
  }
}

TEST_F(ResumeTest, ChangedFileOnTheServerStartsAFreshFile) {
  server_.Put("/big", body_);
  auto first = BrokenAttempt(200000);
  ASSERT_GT(first->partialBytes(), 0u);
  auto changed = qmtest::PatternBytes(900 * 1024, 4);
  // The new body gets another validator, so the If-Range of the repeat no longer matches and the
  // server answers with the full file.
  server_.Put("/big", changed);
  auto next = Repeat(*first);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_FALSE(next->resumed());
  EXPECT_EQ(next->responseCode(), 200);
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "big.bin"), changed);
}

TEST_F(ResumeTest, NoPartialIsKeptWithoutValidatorsOrWhenNotAsked) {
  server_.Put("/big", body_);
  // Without a validator a repeat could not tell whether the file is still the same one, so nothing
  // is kept even though BrokenAttempt asks for it.
  server_.SendValidators(false);
  auto first = BrokenAttempt(200000);
  EXPECT_EQ(first->partialBytes(), 0u);
  server_.SendValidators(true);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = 200000, .times = 1});
  auto plain = WebRequest::Get(server_.url() + "/big");
  plain->SetDestination(dir_ / "big.bin");
  plain->SendWebRequest();
  TickUntilDone(*plain);
  EXPECT_EQ(plain->partialBytes(), 0u);
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
  // There is no partial to take over, so ResumeFrom has no effect and the file is loaded from the
  // beginning.
  auto next = Repeat(*first);
  EXPECT_FALSE(next->resumed());
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "big.bin"), body_);
}

TEST_F(ResumeTest, ReleasingAKeptPartialRemovesIt) {
  server_.Put("/big", body_);
  auto first = BrokenAttempt(200000);
  ASSERT_GT(first->partialBytes(), 0u);
  // The one file is the partial: big.bin itself was never put in place.
  EXPECT_EQ(FilesIn(dir_.path()).size(), 1u);
  first.reset();
  // The destructor removes the partial on this thread, so there is no need to wait as for a
  // running transfer.
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

// A transfer that may keep its partial across starts, and the next start's transfer of the same
// file. Between them the directory is tidied as a start does before its first transfer.
class AcrossStartsTest : public WebRequestTest {
 protected:
  std::shared_ptr<WebRequest> Fetch(const std::vector<std::uint8_t>& expected, bool wait = true) {
    auto request = WebRequest::Get(server_.url() + "/big");
    request->SetDestination(destination_);
    request->ExpectContent({.size = expected.size(), .sha256 = Sha256Hex(expected)});
    request->KeepPartialAcrossStarts(true);
    request->SendWebRequest();
    if (wait) TickUntilDone(*request);
    return request;
  }
  // A first start's transfer that the server breaks after `after` bytes; the request is gone
  // afterwards, as with the process that made it.
  void BrokenStart(const std::vector<std::uint8_t>& expected, std::size_t after) {
    server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = after, .times = 1});
    auto first = Fetch(expected);
    ASSERT_EQ(first->result(), WebRequestResult::ConnectionError);
    validator_ = first->entityTag();
    NextStart();
  }
  void NextStart() {
    server_.Misbehave("/big", {.times = 0});
    RemoveTransferLeftovers(dir_.path());
  }
  std::uint64_t Kept() const {
    std::error_code error;
    auto size = std::filesystem::file_size(KeptPartialPath(destination_), error);
    return error ? 0 : size;
  }
  HttpServer::Seen LastRequest() const { return server_.requests().back(); }

  std::filesystem::path destination_ = dir_ / "big.bin";
  // Kept bytes past the size from which they have a record.
  static constexpr std::size_t kKept = kKeptPartialRecordBytes + 300000;
  std::vector<std::uint8_t> body_ = qmtest::PatternBytes(3 << 20, 3);
  std::string validator_;
};

TEST_F(AcrossStartsTest, TheNextStartAsksForTheRestUnderTheValidatorAndLandsTheWholeFile) {
  server_.Put("/big", body_);
  BrokenStart(body_, kKept);
  EXPECT_EQ(Kept(), kKept);
  auto record = ReadKeptPartialRecord(destination_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url, server_.url() + "/big");
  EXPECT_EQ(record->size, body_.size());
  EXPECT_EQ(record->sha256, Sha256Hex(body_));
  EXPECT_EQ(record->validator, validator_);

  auto next = Fetch(body_);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_TRUE(next->resumed());
  EXPECT_EQ(next->downloadedBytes(), body_.size() - kKept);
  EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
  EXPECT_EQ(LastRequest().ifRange, validator_);
  EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::filesystem::path>{"big.bin"});
}

// A break before the record's size (only a kill leaves such bytes without one) is recorded as
// the transfer ends; a repeat in this start continues it, and the start after continues what the
// repeat kept in turn.
TEST_F(AcrossStartsTest, AnEarlyBreakIsRecordedAsItEndsAndEachLaterTransferContinues) {
  server_.Put("/big", body_);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = 300000, .times = 2});
  auto first = WebRequest::Get(server_.url() + "/big");
  first->SetDestination(destination_);
  first->ExpectContent({.size = body_.size(), .sha256 = Sha256Hex(body_)});
  first->KeepPartialOnFailure(true);
  first->KeepPartialAcrossStarts(true);
  first->SendWebRequest();
  TickUntilDone(*first);
  ASSERT_EQ(first->partialBytes(), 300000u);
  EXPECT_TRUE(ReadKeptPartialRecord(destination_));
  server_.Misbehave("/big",
                    {.fault = HttpServer::Fault::Drop, .afterBytes = kKept - 300000, .times = 1});
  auto repeat = WebRequest::Get(server_.url() + "/big");
  repeat->SetDestination(destination_);
  repeat->ExpectContent({.size = body_.size(), .sha256 = Sha256Hex(body_)});
  repeat->ResumeFrom(*first);
  repeat->SendWebRequest();
  TickUntilDone(*repeat);
  ASSERT_EQ(repeat->result(), WebRequestResult::ConnectionError);
  EXPECT_TRUE(repeat->resumed());
  ASSERT_TRUE(ReadKeptPartialRecord(destination_));
  first.reset();
  repeat.reset();
  NextStart();
  ASSERT_EQ(Kept(), kKept);
  auto next = Fetch(body_);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
  EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
}

// An abort (the game's cancel, a stall watch) keeps the partial as a kill does; a transfer of the
// same file continues it in this start as well, while the aborted request is still held.
TEST_F(AcrossStartsTest, AnAbortedTransferKeepsItsPartialForTheNextTransferOfTheFile) {
  server_.Put("/big", body_);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Stall, .afterBytes = kKept});
  auto first = Fetch(body_, false);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Kept() < kKept && std::chrono::steady_clock::now() < limit) {
    player_.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  first->Abort();
  TickUntilDone(*first);
  EXPECT_EQ(first->result(), WebRequestResult::Aborted);
  server_.ReleaseStalls();
  server_.Misbehave("/big", {.times = 0});
  ASSERT_EQ(Kept(), kKept);
  auto next = Fetch(body_);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
  EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
  first.reset();
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::filesystem::path>{"big.bin"});
}

TEST_F(AcrossStartsTest, AChangedFileOnTheServerStartsOverAndLandsTheNewOne) {
  auto changed = qmtest::PatternBytes(2500 * 1024, 4);
  {
    SCOPED_TRACE("a new catalogue names the new file: the kept bytes are of another file");
    server_.Put("/big", body_);
    BrokenStart(body_, kKept);
    server_.Put("/big", changed);
    auto next = Fetch(changed);
    ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
    EXPECT_FALSE(next->resumed());
    EXPECT_EQ(LastRequest().range, "");
    EXPECT_EQ(qmtest::ReadFileBytes(destination_), changed);
  }
  std::filesystem::remove(destination_);
  {
    SCOPED_TRACE("the kept bytes came from another file under the same name");
    server_.Put("/big", changed);
    BrokenStart(body_, kKept);
    ASSERT_EQ(Kept(), kKept);
    server_.Put("/big", body_);
    auto next = Fetch(body_);
    ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
    EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
    EXPECT_FALSE(next->resumed()) << "the validator no longer matches, so the server sends all";
    EXPECT_EQ(next->responseCode(), 200);
    EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
  }
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::filesystem::path>{"big.bin"});
}

TEST_F(AcrossStartsTest, AServerThatIgnoresRangesStartsOverFromByteZero) {
  server_.Put("/big", body_);
  BrokenStart(body_, kKept);
  server_.SendValidators(false);
  auto next = Fetch(body_);
  ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
  EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
  EXPECT_FALSE(next->resumed());
  EXPECT_EQ(next->downloadedBytes(), body_.size());
  EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
  // Without a validator nothing could guard a range, so nothing is kept at all.
  std::filesystem::remove(destination_);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = kKept, .times = 1});
  EXPECT_EQ(Fetch(body_)->result(), WebRequestResult::ConnectionError);
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

// The kept bytes and the rest together are held to the file's size: an answer that names the
// right range and then never ends is cut off there.
TEST_F(AcrossStartsTest, TheRestIsCutOffWhereTheKeptBytesAndItReachTheFilesSize) {
  server_.Put("/big", body_);
  BrokenStart(body_, kKept);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Endless, .endlessStatus = 206});
  auto endless = Fetch(body_);
  EXPECT_EQ(LastRequest().range, "bytes=" + std::to_string(kKept) + "-");
  EXPECT_TRUE(endless->resumed());
  EXPECT_EQ(endless->result(), WebRequestResult::DataProcessingError);
  EXPECT_NE(endless->error().find("cut off"), std::string::npos) << endless->error();
  EXPECT_LE(endless->downloadedBytes(), body_.size() - kKept);
  EXPECT_TRUE(FilesIn(dir_.path()).empty());
}

TEST_F(AcrossStartsTest, AForgedPartialIsCaughtByTheDigestAndNeverLands) {
  server_.Put("/big", body_);
  BrokenStart(body_, kKept);
  {
    std::fstream partial(KeptPartialPath(destination_),
                         std::ios::binary | std::ios::in | std::ios::out);
    partial.seekp(1234);
    partial.put(static_cast<char>(body_[1234] ^ 0x55));
  }
  auto forged = Fetch(body_);
  EXPECT_TRUE(forged->resumed());
  EXPECT_EQ(forged->result(), WebRequestResult::DataProcessingError);
  EXPECT_NE(forged->error().find("SHA-256"), std::string::npos) << forged->error();
  EXPECT_TRUE(FilesIn(dir_.path()).empty()) << "neither the file nor its kept bytes stay";
  auto again = Fetch(body_);
  ASSERT_EQ(again->result(), WebRequestResult::Success) << again->error();
  EXPECT_EQ(LastRequest().range, "");
  EXPECT_EQ(qmtest::ReadFileBytes(destination_), body_);
}

// The same against nginx's own validators and ranges: a transfer aborted half-way (held back by
// the receive bound) is continued by the next player with a range nginx answers with 206, and a
// kept partial whose validator nginx no longer has (the file was replaced since) is answered with
// the whole new file.
TEST(KeptPartialAgainstNginx, ContinuesUnderItsValidatorAndStartsOverOnceTheFileChanged) {
  qmtest::TempDir www;
  qmtest::TempDir prefix;
  qmtest::TempDir data;
  auto body = qmtest::PatternBytes(4 << 20, 7);
  qmtest::WriteFileBytes(www / "big.bin", body);
  for (const auto& folder : {www.path(), prefix.path()}) qmtest::MakeReadableByAll(folder);
  qmtest::NginxServer nginx(prefix.path(), www.path());
  const std::filesystem::path destination = data / "big.bin";
  auto fetch = [&](Player& player, const std::vector<std::uint8_t>& expected, bool abortHalfWay) {
    auto request = WebRequest::Get(nginx.url() + "/big.bin");
    request->SetDestination(destination);
    request->ExpectContent({.size = expected.size(), .sha256 = Sha256Hex(expected)});
    request->KeepPartialAcrossStarts(true);
    request->SendWebRequest();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!request->IsDone() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::error_code error;
      auto kept = std::filesystem::file_size(KeptPartialPath(destination), error);
      if (abortHalfWay && !error && kept >= expected.size() / 2) request->Abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(request->IsDone());
    return request;
  };
  auto last_logged = [&] {
    std::istringstream in(nginx.AccessLog().back());
    std::string method, uri;
    int status = 0;
    std::uint64_t bytes = 0;
    in >> method >> uri >> status >> bytes;
    return std::make_pair(status, bytes);
  };

  std::uint64_t kept = 0;
  std::string validator;
  {
    Player player(PlayerSettings{.persistentDataPath = data.path(),
                                 .receiveRateLimit = std::make_shared<ReceiveRateLimit>(2 << 20)});
    auto first = fetch(player, body, true);
    EXPECT_EQ(first->result(), WebRequestResult::Aborted);
    validator = first->entityTag();
    kept = std::filesystem::file_size(KeptPartialPath(destination));
  }
  ASSERT_GE(kept, body.size() / 2);
  ASSERT_LT(kept, body.size());
  {
    Player player(PlayerSettings{.persistentDataPath = data.path()});
    RemoveTransferLeftovers(data.path());
    auto next = fetch(player, body, false);
    ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
    EXPECT_TRUE(next->resumed());
    EXPECT_EQ(last_logged(), std::make_pair(206, body.size() - kept));
    EXPECT_EQ(qmtest::ReadFileBytes(destination), body);
  }

  // The old file's first half stays kept under the old validator, for the new file's name.
  std::filesystem::remove(destination);
  qmtest::WriteFileBytes(KeptPartialPath(destination),
                         std::vector<std::uint8_t>(body.begin(), body.begin() + (2 << 20)));
  auto changed = qmtest::PatternBytes(body.size(), 8);
  auto replaced = std::filesystem::last_write_time(www / "big.bin") + std::chrono::seconds(5);
  qmtest::WriteFileBytes(www / "big.bin", changed);
  // nginx's tag is made of the size and the whole second of the last change.
  std::filesystem::last_write_time(www / "big.bin", replaced);
  WriteKeptPartialRecord(destination,
                         {.url = nginx.url() + "/big.bin",
                          .size = changed.size(),
                          .sha256 = Sha256Hex(changed),
                          .validator = validator},
                         DefaultFileBackendRef());
  {
    Player player(PlayerSettings{.persistentDataPath = data.path()});
    auto next = fetch(player, changed, false);
    ASSERT_EQ(next->result(), WebRequestResult::Success) << next->error();
    EXPECT_FALSE(next->resumed());
    EXPECT_EQ(last_logged(), std::make_pair(200, changed.size()));
    EXPECT_EQ(qmtest::ReadFileBytes(destination), changed);
  }
}

// Makes `first` (file "f0") the first step of a chain through the files f0 .. f{count-1} at `url`
// into `dir`, as the download manager's chains run: a failed file is repeated once, and a relapse
// takes back the steps after a file whose landing failed.
void ContinueThroughFiles(WebRequest& first, const std::string& url,
                          const std::filesystem::path& dir, int count) {
  // The steps taken so far: each a file and whether it repeats the one before.
  struct Plan {
    std::mutex mutex;
    std::vector<std::pair<int, bool>> steps{{0, false}};
  };
  auto plan = std::make_shared<Plan>();
  auto followUp = [url, dir](std::pair<int, bool> step) {
    auto name = "f" + std::to_string(step.first);
    return WebFollowUp{.url = url + "/" + name, .destination = dir / name, .repeat = step.second};
  };
  first.ContinueWith(
      [plan, followUp, count](WebRequestResult done) -> std::optional<WebFollowUp> {
        std::lock_guard lock(plan->mutex);
        auto [file, repeat] = plan->steps.back();
        std::pair<int, bool> next{file + 1, false};
        if (done != WebRequestResult::Success && !repeat) next = {file, true};
        if (next.first >= count) return std::nullopt;
        plan->steps.push_back(next);
        return followUp(next);
      },
      [plan, followUp](std::uint64_t step, WebRequestResult failed) -> std::optional<WebFollowUp> {
        std::lock_guard lock(plan->mutex);
        if (failed == WebRequestResult::Success || plan->steps[step].second) return std::nullopt;
        plan->steps.resize(step + 1);
        plan->steps.push_back({plan->steps[step].first, true});
        return followUp(plan->steps.back());
      });
}

class ChainTest : public WebRequestTest {
 protected:
  explicit ChainTest(std::size_t connectionsPerHost = 16) : WebRequestTest(connectionsPerHost) {}
  // Waits, without running a frame, until the server has seen `count` requests for `path`.
  void WaitForRequests(const std::string& path, int count) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_.RequestCount(path) < count && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server_.RequestCount(path), count) << path;
  }
  // The steps of the chain that begins with `first`, as the main thread sees them.
  static std::vector<std::shared_ptr<WebRequest>> Steps(const std::shared_ptr<WebRequest>& first) {
    std::vector<std::shared_ptr<WebRequest>> steps;
    for (auto step = first; step != nullptr; step = step->next()) steps.push_back(step);
    return steps;
  }
};

TEST_F(ChainTest, StepsRunWithoutFramesAndAreSeenInOrderInOneFrame) {
  for (int i = 0; i < 5; ++i) server_.Put("/f" + std::to_string(i), "body " + std::to_string(i));
  auto outcomes = std::make_shared<std::vector<WebRequestResult>>();
  auto first = WebRequest::Get(server_.url() + "/f0");
  first->SetDestination(dir_ / "f0");
  // Runs on the back end's thread, so it captures copies and a shared vector, which the test reads
  // after the chain has finished.
  first->ContinueWith([outcomes, url = server_.url(), dir = dir_.path()](WebRequestResult done) {
    outcomes->push_back(done);
    std::optional<WebFollowUp> next;
    // The size after the push is the number of the next step: 1 after /f0, and at 5 the policy
    // returns nothing.
    auto index = std::to_string(outcomes->size());
    if (outcomes->size() < 5)
      next = WebFollowUp{.url = url + "/f" + index, .destination = dir / ("f" + index)};
    return next;
  });
  first->SendWebRequest();
  // A request for /f4 means the four steps before it have moved on in the back end.
  WaitForRequests("/f4", 1);
  EXPECT_FALSE(first->IsDone());  // no frame has run
  player_.Tick();
  auto steps = Steps(first);
  // One frame is enough: Poll walks on through the finished steps, and the fourth brings in the
  // fifth even if that is still running.
  ASSERT_EQ(steps.size(), 5u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // The last one may still be landing its file when the frame ran.
    if (i + 1 == steps.size()) TickUntilDone(*steps[i]);
    ASSERT_TRUE(steps[i]->IsDone()) << i;
    EXPECT_EQ(steps[i]->result(), WebRequestResult::Success) << i;
    EXPECT_EQ(steps[i]->url(), server_.url() + "/f" + std::to_string(i));
    auto text = "body " + std::to_string(i);
    EXPECT_EQ(qmtest::ReadFileBytes(dir_ / ("f" + std::to_string(i))),
              std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  EXPECT_EQ(*outcomes, std::vector<WebRequestResult>(5, WebRequestResult::Success));
}

TEST_F(ChainTest, RepeatContinuesTheKeptPartialFile) {
  auto body = qmtest::PatternBytes(1024 * 1024, 7);
  server_.Put("/big", body);
  server_.Misbehave("/big", {.fault = HttpServer::Fault::Drop, .afterBytes = 400000, .times = 1});
  auto first = WebRequest::Get(server_.url() + "/big");
  first->SetDestination(dir_ / "big.bin");
  first->KeepPartialOnFailure(true);
  // Allows a single repeat: the first failure finds 1 and leaves 0, so a second failure would end
  // the chain. A success does not touch the count.
  auto repeats = std::make_shared<int>(1);
  first->ContinueWith(
      [repeats, url = server_.url() + "/big", dest = dir_ / "big.bin"](WebRequestResult done) {
        std::optional<WebFollowUp> next;
        if (done != WebRequestResult::Success && (*repeats)-- > 0) {
          // Both the repeat flag and the same destination are needed for LinkStep to hand the
          // partial file on.
          next = WebFollowUp{.url = url, .destination = dest, .repeat = true};
        }
        return next;
      });
  first->SendWebRequest();
  TickUntilDone(*first);
  ASSERT_EQ(first->result(), WebRequestResult::ConnectionError);
  auto repeat = first->next();
  ASSERT_NE(repeat, nullptr);
  TickUntilDone(*repeat);
  EXPECT_EQ(repeat->result(), WebRequestResult::Success) << repeat->error();
  EXPECT_TRUE(repeat->resumed());
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "big.bin"), body);
  EXPECT_EQ(server_.requests().back().range, "bytes=400000-");
  first.reset();  // the partial file went to the repeat: nothing of it is left to remove
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::filesystem::path>{"big.bin"});
}

TEST_F(ChainTest, AbortOfAFinishedStepReachesItsRepeatAndEndsTheChain) {
  server_.Misbehave("/gone", {.fault = HttpServer::Fault::NotFound});
  server_.Put("/slow", qmtest::PatternBytes(100000));
  server_.Misbehave("/slow", {.fault = HttpServer::Fault::Stall, .afterBytes = 1000});
  auto seen = std::make_shared<std::vector<WebRequestResult>>();
  auto first = WebRequest::Get(server_.url() + "/gone");
  first->ContinueWith([seen, url = server_.url()](WebRequestResult done) {
    seen->push_back(done);
    std::optional<WebFollowUp> next;
    // Repeats forever unless aborted.
    if (done != WebRequestResult::Aborted) next = WebFollowUp{.url = url + "/slow", .repeat = true};
    return next;
  });
  first->SendWebRequest();
  TickUntilDone(*first);
  auto repeat = first->next();
  ASSERT_NE(repeat, nullptr);
  // The repeat is aborted once the server has its request, which it then counts once.
  WaitForRequests("/slow", 1);
  // The first request is done already, so Abort passes to its next step, which it does because
  // that step is a repeat.
  first->Abort();
  TickUntilDone(*repeat);
  EXPECT_EQ(repeat->result(), WebRequestResult::Aborted);
  EXPECT_EQ(repeat->next(), nullptr);
  // The policy hears of the 404 first and of the abort second; on Aborted it returns nothing,
  // which ends the chain.
  EXPECT_EQ(*seen, (std::vector<WebRequestResult>{WebRequestResult::ProtocolError,
                                                  WebRequestResult::Aborted}));
  // The abort may reach the repeat before it connected; it is never asked for again.
  EXPECT_LE(server_.RequestCount("/slow"), 1);
}

TEST_F(ChainTest, ReleasingTheStepInFlightEndsTheChain) {
  server_.Put("/slow", qmtest::PatternBytes(100000));
  server_.Misbehave("/slow", {.fault = HttpServer::Fault::Stall, .afterBytes = 1000});
  server_.Put("/after", "after");
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto first = WebRequest::Get(server_.url() + "/slow");
  // This policy never ends the chain by itself, so a request for /after stays away just when
  // releasing the step stopped it.
  first->ContinueWith([asked, url = server_.url()](WebRequestResult) {
    ++*asked;
    return std::optional<WebFollowUp>(WebFollowUp{.url = url + "/after"});
  });
  first->SendWebRequest();
  WaitForRequests("/slow", 1);
  first.reset();
  // Lets the stalled answer go on, so that a transfer that was not stopped could finish and start
  // the next step.
  server_.ReleaseStalls();
  // Up to 50 rounds of 2 ms, about 0.1 seconds, give a wrong request time to show up; the loop
  // leaves early if it does.
  for (int i = 0; i < 50 && server_.RequestCount("/after") == 0; ++i) {
    player_.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(server_.RequestCount("/after"), 0);
  // An abandoned transfer returns from FollowUpOf before the policy is called.
  EXPECT_EQ(asked->load(), 0);
}

// A chain that can take a step back goes ahead of a slow step, up to the host's requests in flight,
// and still shows the main thread every step in its order. When the slow step fails after all, its
// repeat takes back the steps that went ahead, and they are fetched again after it.
// Two requests in flight to one host.
class BoundedChainTest : public ChainTest {
 protected:
  BoundedChainTest() : ChainTest(2) {}
};

TEST_F(BoundedChainTest, GoesAheadOfASlowStepWithinTheHostsBoundAndTakesItBackWhenItFails) {
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i)
    server_.Put("/f" + std::to_string(i), "body " + std::to_string(i));
  server_.Put("/f0", qmtest::PatternBytes(100000));
  server_.Misbehave("/f0", {.fault = HttpServer::Fault::Stall, .afterBytes = 1000, .times = 1});
  auto first = WebRequest::Get(server_.url() + "/f0");
  first->SetDestination(dir_ / "f0");
  ContinueThroughFiles(*first, server_.url(), dir_.path(), kFiles);
  first->SendWebRequest();
  // With two requests to the host the chain asks for the next file while the first stalls, and for
  // no more: the next one would wait for both.
  WaitForRequests("/f1", 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_.RequestCount("/f2"), 0);
  for (int i = 0; i < 5; ++i) player_.Tick();
  EXPECT_FALSE(first->IsDone());
  server_.ReleaseStalls();
  TickUntilDone(*first);
  EXPECT_EQ(first->result(), WebRequestResult::ConnectionError);
  std::vector<std::string> seen;
  for (auto step = first->next(); step != nullptr; step = step->next()) {
    TickUntilDone(*step);
    EXPECT_EQ(step->result(), WebRequestResult::Success) << step->url();
    seen.push_back(step->url().substr(server_.url().size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/f0", "/f1", "/f2", "/f3", "/f4", "/f5"}));
  EXPECT_EQ(server_.RequestCount("/f0"), 2);
  EXPECT_EQ(server_.RequestCount("/f1"), 2);
  for (int i = 2; i < kFiles; ++i) EXPECT_EQ(server_.RequestCount("/f" + std::to_string(i)), 1);
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "f0"), qmtest::PatternBytes(100000));
  for (int i = 1; i < kFiles; ++i) {
    auto text = "body " + std::to_string(i);
    EXPECT_EQ(qmtest::ReadFileBytes(dir_ / ("f" + std::to_string(i))),
              std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  EXPECT_EQ(FilesIn(dir_.path()).size(), static_cast<std::size_t>(kFiles));
}

// The files that arrive together land as one batch: when one sync of the batch fails, that file
// fails and is fetched again; when their directory's sync fails, the files renamed before it do.
// Every file is reported once it and its name are durable.
TEST(LandingBatch, AFailedSyncInABatchRepeatsItsFilesAndTheOthersLandDurably) {
  constexpr int kFiles = 12;
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory sync" : "file sync");
    qmtest::TempDir dir;
    auto files = std::make_shared<qmtest::FaultFileBackend>();
    Player player(PlayerSettings{.persistentDataPath = dir.path(), .files = files});
    HttpServer server;
    for (int i = 0; i < kFiles; ++i)
      server.Put("/f" + std::to_string(i), qmtest::PatternBytes(4000, i));
    if (directory) {
      files->FailDirectorySyncs(dir.path(), 1);
    } else {
      files->FailSyncs(dir.path(), 1);
    }
    auto first = WebRequest::Get(server.url() + "/f0");
    first->SetDestination(dir / "f0");
    ContinueThroughFiles(*first, server.url(), dir.path(), kFiles);
    first->SendWebRequest();
    std::vector<std::pair<std::string, WebRequestResult>> seen;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto step = first; step != nullptr && std::chrono::steady_clock::now() < limit;) {
      player.Tick();
      if (!step->IsDone()) continue;
      seen.emplace_back(step->url().substr(server.url().size()), step->result());
      // A file is reported only once its bytes and name are durable.
      if (step->succeeded()) {
        files->Mark(step->url());
        EXPECT_EQ(files->SafeWriteReport(step->destination(), step->url()), "") << step->url();
      }
      step = step->next();
    }
    // A failed step is followed by its repeat, and the steps after it come again in order.
    int failed = 0;
    std::size_t file = 0;
    for (std::size_t i = 0; i < seen.size(); ++i, ++file) {
      if (seen[i].second != WebRequestResult::Success) {
        ++failed;
        EXPECT_EQ(seen[i].second, WebRequestResult::DataProcessingError);
        ASSERT_LT(i + 1, seen.size());
        EXPECT_EQ(seen[i + 1], std::make_pair(seen[i].first, WebRequestResult::Success));
        ++i;
      }
      EXPECT_EQ(seen[i].first, "/f" + std::to_string(file));
    }
    EXPECT_EQ(file, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(failed, 1);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(qmtest::ReadFileBytes(dir / ("f" + std::to_string(i))),
                qmtest::PatternBytes(4000, i));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_FALSE(IsTransferTemporary(entry.path())) << entry.path();
    }
  }
}

// A single download is reported only once its name is durable: when its directory cannot be
// synced it fails, with its whole file in place.
TEST(LandingOne, ADownloadWhoseDirectorySyncFailsIsAFailure) {
  auto files = std::make_shared<qmtest::FaultFileBackend>();
  qmtest::TempDir data;
  Player player(PlayerSettings{.persistentDataPath = data.path(), .files = files});
  HttpServer server;
  server.Put("/a.bin", qmtest::PatternBytes(5000));
  files->FailDirectorySyncs(data.path(), 1);
  for (auto expected : {WebRequestResult::DataProcessingError, WebRequestResult::Success}) {
    auto request = WebRequest::Get(server.url() + "/a.bin");
    request->SetDestination(data / "a.bin");
    request->SendWebRequest();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!request->IsDone() && std::chrono::steady_clock::now() < limit) player.Tick();
    ASSERT_TRUE(request->IsDone());
    EXPECT_EQ(request->result(), expected) << request->error();
    EXPECT_EQ(qmtest::ReadFileBytes(data / "a.bin"), qmtest::PatternBytes(5000));
  }
  EXPECT_EQ(files->SafeWriteReport(data / "a.bin"), "");
}

// The transfer settings of a player against real servers on loopback: nginx (over HTTP/2 with TLS
// where it says so) and the test HTTPS server.
class TransferSettingsTest : public ::testing::Test {
 protected:
  // One access-log line of NginxServer.
  struct Logged {
    std::string uri;
    int status = 0;
    std::uint64_t bytes = 0;
    std::string protocol;
    std::uint64_t connection = 0;
    double end = 0;      // Unix seconds
    double seconds = 0;  // from the request's first byte to the answer's last
  };
  static std::vector<Logged> Parse(const std::vector<std::string>& lines) {
    std::vector<Logged> parsed;
    for (const auto& line : lines) {
      std::istringstream in(line);
      std::string method;
      Logged logged;
      in >> method >> logged.uri >> logged.status >> logged.bytes >> logged.protocol >>
          logged.connection >> logged.end >> logged.seconds;
      EXPECT_FALSE(in.fail()) << line;
      parsed.push_back(logged);
    }
    return parsed;
  }

  // Every request went over HTTP/2, and the transport's transfer threads (four) each opened one
  // connection for their share: without multiplexing each would open several.
  static void ExpectStreamsOfFewConnections(const std::vector<Logged>& logged, int requests) {
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(requests));
    std::set<std::uint64_t> connections;
    for (const auto& line : logged) {
      EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
      connections.insert(line.connection);
    }
    EXPECT_LE(connections.size(), 4u);
  }

  // Serves `count` files "f0" .. of `bytes` each from a fresh folder.
  std::filesystem::path Files(int count, std::size_t bytes) {
    for (int i = 0; i < count; ++i) {
      qmtest::WriteFileBytes(www_ / ("f" + std::to_string(i)),
                             qmtest::PatternBytes(bytes, static_cast<std::uint32_t>(i)));
    }
    for (const auto& folder : {www_.path(), nginx_.path()}) qmtest::MakeReadableByAll(folder);
    return www_.path();
  }

  // Sends a request for each of `names` at once, each into its own file, and ticks until all
  // are done, failing the test after twenty seconds of real time.
  static std::vector<std::shared_ptr<WebRequest>> FetchAll(Player& player, const std::string& url,
                                                           const std::vector<std::string>& names,
                                                           const std::filesystem::path& dir) {
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (const auto& name : names) {
      requests.push_back(WebRequest::Get(url + "/" + name));
      requests.back()->SetDestination(dir / name);
      requests.back()->SendWebRequest();
    }
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto AllDone = [&requests] {
      return std::all_of(requests.begin(), requests.end(),
                         [](const auto& request) { return request->IsDone(); });
    };
    while (!AllDone() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(AllDone());
    return requests;
  }

  static std::vector<std::string> Names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(i));
    return names;
  }

  qmtest::TempDir dir_;
  qmtest::TempDir www_;
  qmtest::TempDir nginx_;
};

// Many small files from a host that offers HTTP/2 travel as streams of a few connections.
TEST_F(TransferSettingsTest, ManyRequestsToAnHttp2HostShareAFewConnections) {
  constexpr int kFiles = 40;
  qmtest::NginxServer nginx(nginx_.path(), Files(kFiles, 16 * 1024), {.tls = true});
  Player player(PlayerSettings{.persistentDataPath = dir_.path(),
                               .transferCertificateAuthorities = nginx.certificateFile()});
  auto requests = FetchAll(player, nginx.url(), Names(kFiles), dir_.path());
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(requests[i]->result(), WebRequestResult::Success) << requests[i]->error();
    EXPECT_EQ(qmtest::ReadFileBytes(dir_ / ("f" + std::to_string(i))),
              qmtest::PatternBytes(16 * 1024, static_cast<std::uint32_t>(i)));
  }
  ExpectStreamsOfFewConnections(Parse(nginx.AccessLog()), kFiles);
}

// A download chain that goes ahead of its running step does so over HTTP/2 streams, and the main
// thread still sees its steps in order.
TEST_F(TransferSettingsTest, AChainOverHttp2KeepsItsOrder) {
  constexpr int kFiles = 30;
  qmtest::NginxServer nginx(nginx_.path(), Files(kFiles, 16 * 1024), {.tls = true});
  Player player(PlayerSettings{.persistentDataPath = dir_.path(),
                               .transferCertificateAuthorities = nginx.certificateFile()});
  auto first = WebRequest::Get(nginx.url() + "/f0");
  first->SetDestination(dir_ / "f0");
  ContinueThroughFiles(*first, nginx.url(), dir_.path(), kFiles);
  first->SendWebRequest();
  std::vector<std::string> seen;
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (auto step = first; step != nullptr && std::chrono::steady_clock::now() < limit;) {
    player.Tick();
    if (!step->IsDone()) continue;
    EXPECT_EQ(step->result(), WebRequestResult::Success) << step->url() << ": " << step->error();
    seen.push_back(step->url().substr(nginx.url().size() + 1));
    step = step->next();
  }
  EXPECT_EQ(seen, Names(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(qmtest::ReadFileBytes(dir_ / ("f" + std::to_string(i))),
              qmtest::PatternBytes(16 * 1024, static_cast<std::uint32_t>(i)));
  }
  ExpectStreamsOfFewConnections(Parse(nginx.AccessLog()), kFiles);
}

// The certificate-authority setting replaces the system's store and keeps every check: a server
// is trusted only through the authority that signed it, and a missing file trusts nothing.
TEST_F(TransferSettingsTest, OnlyTheConfiguredAuthorityIsTrusted) {
  std::ofstream(www_ / "served.bin") << "over tls";
  qmtest::HttpsServer server(www_.path());
  qmtest::TempDir other_root;
  qmtest::HttpsServer other(other_root.path());
  struct Case {
    std::string name;
    std::filesystem::path authorities;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the server's own", server.certificateFile(), true},
      {"another authority", other.certificateFile(), false},
      {"the system's", {}, false},
      {"a missing file", dir_ / "missing.pem", false},
  };
  for (const auto& c : cases) {
    qmtest::TempDir data;
    Player player(PlayerSettings{.persistentDataPath = data.path(),
                                 .transferCertificateAuthorities = c.authorities});
    auto requests = FetchAll(player, server.url(), {"served.bin"}, data.path());
    const auto& request = *requests.front();
    if (c.trusted) {
      EXPECT_EQ(request.result(), WebRequestResult::Success) << c.name << ": " << request.error();
      EXPECT_EQ(request.text(), "") << c.name;  // the body went to its file
      EXPECT_EQ(qmtest::ReadFileBytes(data / "served.bin"),
                std::vector<std::uint8_t>({'o', 'v', 'e', 'r', ' ', 't', 'l', 's'}));
    } else {
      EXPECT_EQ(request.result(), WebRequestResult::ConnectionError) << c.name;
      EXPECT_FALSE(request.error().empty()) << c.name;
      EXPECT_FALSE(std::filesystem::exists(data / "served.bin")) << c.name;
    }
  }
  EXPECT_EQ(server.requests(), 1);
}

// The receive bound holds for all the transfers under it together, whatever their sizes and over
// HTTP/1.1 and HTTP/2 alike: files fetched at once take as long as their bytes at the bound, from
// the moment nginx had the first request until the last byte arrived (the kernel's buffers take in
// up to a megabyte ahead of the client, so nginx's own end times come too early); the same files
// without the bound take a fraction of it.
TEST_F(TransferSettingsTest, TheReceiveRateLimitBoundsTheBytesOverTimeOfAllTransfers) {
  struct Case {
    int files;
    std::size_t bytes;
    std::uint64_t limit;
    bool http2;
  };
  for (const Case& c : {Case{2, 1 << 20, 2 << 20, false}, Case{16, 64 << 10, 1 << 20, false},
                        Case{16, 64 << 10, 1 << 20, true}}) {
    qmtest::TempDir www;
    qmtest::TempDir prefix;
    for (int i = 0; i < c.files; ++i) {
      qmtest::WriteFileBytes(www / ("f" + std::to_string(i)), qmtest::PatternBytes(c.bytes, i));
    }
    for (const auto& folder : {www.path(), prefix.path()}) qmtest::MakeReadableByAll(folder);
    qmtest::NginxServer nginx(prefix.path(), www.path(), {.tls = c.http2});
    auto Seconds = [&](const std::shared_ptr<ReceiveRateLimit>& bound) {
      qmtest::TempDir data;
      Player player(PlayerSettings{.persistentDataPath = data.path(),
                                   .transferCertificateAuthorities = nginx.certificateFile(),
                                   .receiveRateLimit = bound});
      std::size_t before = nginx.AccessLog().size();
      auto requests = FetchAll(player, nginx.url(), Names(c.files), data.path());
      double arrived =
          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      for (const auto& request : requests) {
        EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
      }
      auto logged = Parse(nginx.AccessLog());
      EXPECT_EQ(logged.size(), before + c.files);
      double asked = arrived;
      for (std::size_t i = before; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].bytes, c.bytes);
        asked = std::min(asked, logged[i].end - logged[i].seconds);
      }
      return arrived - asked;
    };
    double unbounded = Seconds(nullptr);
    // Where the machine itself is slow (an emulator, a loaded host), the bound is set below an
    // eighth of what it reached unbounded, so the bound and not the machine sets the pace.
    double total = static_cast<double>(c.files * c.bytes);
    auto limit =
        std::min<std::uint64_t>(c.limit, static_cast<std::uint64_t>(total / unbounded / 8));
    double bounded = Seconds(std::make_shared<ReceiveRateLimit>(limit));
    double rate = total / bounded;
    EXPECT_GT(rate, 0.8 * static_cast<double>(limit)) << c.files << " files: " << bounded << " s";
    EXPECT_LT(rate, 1.2 * static_cast<double>(limit)) << c.files << " files: " << bounded << " s";
    EXPECT_LT(unbounded, bounded / 4) << c.files << " files";
  }
}

}  // namespace
}  // namespace engine
