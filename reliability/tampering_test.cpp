// Changed inputs that must let nothing in: a game module whose bytes or signature were changed
// after `quillmere pack` signed it, catalogues whose stems or names try to leave their
// directory, and an HTTPS remote root whose certificate the build was never told to trust.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "engine/code_module.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "hotfix/ace_download.h"
#include "launcher/quillmere_main_app.h"
#include "pack/module_signing.h"
#include "reliability/launch_fixture.h"
#include "testsupport/foreign_signature.h"
#include "testsupport/https_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// --- The game module ---

using qmtest::SignWithAnotherKey;

// The base set whose game-core code bundle carries `module` with `signature` beside it.
qm::pack::PackageSource CodeBundleWith(const Bytes& module, const Bytes& signature) {
  auto settings = qm::pack::BuildSettings::Default();
  auto source = qmtest::BaseSetSource();
  for (auto& code : source.codes) {
    if (!code.module) continue;
    code.module.reset();  // the pack would sign it; these assets are placed by hand instead
    code.assets.push_back({qm::pack::kModuleAssetName, "TextAsset", module});
    code.assets.push_back({qm::pack::ModuleSignatureAssetName(settings), "TextAsset", signature});
  }
  return source;
}

struct ModuleCase {
  const char* name;
  // Changes the signed module or its signature; nothing for the untouched control.
  void (*tamper)(Bytes& module, Bytes& signature);
  bool fromHotFixDirectory;  // false: the package itself is changed (first start)
};

void PrintTo(const ModuleCase& c, std::ostream* out) {
  *out << c.name;
}

void Untouched(Bytes&, Bytes&) {}
void FirstByte(Bytes& module, Bytes&) {
  module.front() ^= 0x01;
}
void MiddleByte(Bytes& module, Bytes&) {
  module[module.size() / 2] ^= 0x01;
}
void LastByte(Bytes& module, Bytes&) {
  module.back() ^= 0x80;
}
void AnotherKey(Bytes& module, Bytes& signature) {
  signature = SignWithAnotherKey(module);
}
void ChangedAndResigned(Bytes& module, Bytes& signature) {
  module[module.size() / 3] ^= 0x10;
  signature = SignWithAnotherKey(module);
}

class ModuleTampering : public ::testing::TestWithParam<ModuleCase> {
 protected:
  std::vector<std::string> EntryLines() const {
    std::vector<std::string> lines;
    for (const auto& line : log_.messages(engine::LogType::Log)) {
      if (qmtest::IsEntryLine(line)) lines.push_back(line);
    }
    return lines;
  }

  qmtest::PackageFixture fixture_;
  qmtest::LogCapture log_;
};

TEST_P(ModuleTampering, IsRefusedBeforeAnyOfItsCodeIsLoaded) {
  const ModuleCase& c = GetParam();
  Bytes module = qmtest::BuildLibrary("libqm_probe_module.so");
  Bytes signature = qm::pack::SignModule(fixture_.settings(), module);
  Bytes changed_module = module;
  Bytes changed_signature = signature;
  c.tamper(changed_module, changed_signature);
  auto tampered = CodeBundleWith(changed_module, changed_signature);
  if (c.fromHotFixDirectory) {
    // The package is whole; the base set a previous start left in the hot-fix directory is not.
    fixture_.WritePackage(CodeBundleWith(module, signature));
    fixture_.WriteDirectory(tampered, fixture_.lastDir());
  } else {
    fixture_.WritePackage(tampered);
  }
  engine::Player player(fixture_.playerSettings());
  int loads = engine::CodeModule::LoadCount();
  const auto& names = fixture_.settings().texts["names"];
  const auto& loges = fixture_.settings().texts["loges"];
  std::string no_module = loges["-1043"];
  engine::GameObject::Create("QuillmereMainApp")->AddComponent<QuillmereMainApp>();
  // A first start copies the base set over a few frames before the game is entered.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto errors = [&] { return log_.messages(engine::LogType::Error); };
  auto refused = [&] {
    auto seen = errors();
    return std::ranges::find(seen, no_module) != seen.end();
  };
  while (EntryLines().empty() && !refused() && std::chrono::steady_clock::now() < deadline) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  if (c.tamper == Untouched) {
    EXPECT_EQ(EntryLines().size(), 1u);
    EXPECT_EQ(engine::CodeModule::LoadCount(), loads + 1);
    EXPECT_TRUE(errors().empty());
    return;
  }
  EXPECT_TRUE(EntryLines().empty());
  EXPECT_EQ(engine::CodeModule::LoadCount(), loads);  // not even mapped
  // The reason first (the signature does not verify), then that there is no game to enter.
  EXPECT_EQ(errors(), (std::vector<std::string>{names["111"], no_module}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleTampering,
    ::testing::Values(ModuleCase{"UntouchedInThePackage", Untouched, false},
                      ModuleCase{"UntouchedInTheHotFixDirectory", Untouched, true},
                      ModuleCase{"FirstByteInThePackage", FirstByte, false},
                      ModuleCase{"MiddleByteInThePackage", MiddleByte, false},
                      ModuleCase{"LastByteInThePackage", LastByte, false},
                      ModuleCase{"MiddleByteInTheHotFixDirectory", MiddleByte, true},
                      ModuleCase{"SignedByAnotherKeyInThePackage", AnotherKey, false},
                      ModuleCase{"SignedByAnotherKeyInTheHotFixDirectory", AnotherKey, true},
                      ModuleCase{"ChangedAndResignedInTheHotFixDirectory", ChangedAndResigned,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Catalogue stems and names ---

// Every regular file under `dir`, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), dir).string());
  }
  return files;
}

class HostileStems : public TransferFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  HostileStems() { AceHotFixDownloadManager::Init(); }

  // The stem as the test's own absolute paths need it ("@" stands for the temporary root).
  std::string Stem() const {
    std::string stem = GetParam();
    if (!stem.empty() && stem.front() == '@') stem = (dir_ / stem.substr(1)).string();
    return stem;
  }
};

TEST_P(HostileStems, AreRefusedByTheRegistryAndTheDownloadManager) {
  const std::string cur = AceHotFixResManager::HotFixCurDir();
  // A file where the stem points, outside the directory, that nothing may open or replace.
  fs::path target = fs::path(cur) / FileName(Stem());
  fs::path decoy = target.lexically_normal();
  bool has_decoy = !Stem().empty() && Stem() != "." && fs::exists(decoy.parent_path()) &&
                   !fs::is_directory(decoy);
  if (has_decoy) std::ofstream(decoy) << "outside";
  qmtest::WriteFileBytes(dir_ / "remote" / FileName("plain"), qmtest::BytesOf("remote"));

  AceAbCfg hostile;
  hostile.hotVersion = 2;
  hostile.groups.push_back({.name = "g",
                            .reses = {{.name = "resources_plain", .md5 = "plain"},
                                      {.name = "resources_evil", .md5 = Stem()}}});
  std::ofstream(fs::path(cur) / AceHotFixResManager::HotCfgFile()) << hostile.ToFileText();
  std::set<std::string> before = FilesUnder(dir_.path());

  // The registry: the whole catalogue is refused, not just its bad entry.
  std::int32_t version = 0;
  EXPECT_THROW(AceHotFixResManager::RefreshAbCfg(version, cur), CatalogueError);
  EXPECT_EQ(AceHotFixResManager::AbPathInfos.find("resources_plain"), nullptr);
  EXPECT_EQ(AceHotFixResManager::AbPathInfos.find("resources_evil"), nullptr);
  EXPECT_FALSE(AceHotFixResManager::LoadAbRes("resources_evil"));

  // The download manager, handed such an entry by a caller that skipped the catalogue, refuses
  // it before any transfer, alone and in a group.
  auto evil = std::make_shared<AceHotFixResManager::AbInfo>();
  evil->name = "resources_evil";
  evil->group = "g";
  evil->md5 = Stem();
  evil->resPath = target.string();
  auto list = std::make_shared<std::vector<Ref>>(std::vector<Ref>{evil});
  std::int64_t total = -1;
  EXPECT_THROW(AceHotFixDownloadManager::DownloadBundle(server_.url(), cur, evil, nullptr, 3),
               std::invalid_argument);
  EXPECT_THROW(
      AceHotFixDownloadManager::Download(server_.url(), cur, list, total, nullptr, nullptr, 3),
      std::invalid_argument);
  TickFrames(20);
  EXPECT_TRUE(server_.requests().empty());

  EXPECT_EQ(FilesUnder(dir_.path()), before);
  if (has_decoy) {
    std::ifstream in(decoy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileStems,
                         ::testing::Values("../escaped", "../../escaped", "../../../../escaped",
                                           "@escaped", "sub/escaped", "sub\\escaped", "..", ".",
                                           ""),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(c) ? c : '_';
                           return "Case" + std::to_string(info.index) + "_" + name;
                         });

class PathLikeNames : public TransferFixture {
 protected:
  PathLikeNames() { AceHotFixDownloadManager::Init(); }
};

// Bundle names are look-up keys, never paths: a catalogue may hold any text there, and only
// the stems decide where files go.
TEST_F(PathLikeNames, StayNamesAndFilesLandOnlyUnderTheirStems) {
  const std::string cur = AceHotFixResManager::HotFixCurDir();
  AceAbCfg cfg;
  cfg.hotVersion = 2;
  std::vector<std::string> names{"../../escaped", (dir_ / "absolute").string(), "sub/name",
                                 "sub\\name"};
  AceAbGroup group{.name = "g"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string stem = "stem" + std::to_string(i);
    std::string bytes = "bytes" + stem;
    group.reses.push_back(
        {.name = names[i], .md5 = stem, .size = static_cast<std::int64_t>(bytes.size())});
    qmtest::WriteFileBytes(dir_ / "remote" / FileName(stem), qmtest::BytesOf(bytes));
  }
  cfg.groups.push_back(group);
  std::ofstream(fs::path(cur) / AceHotFixResManager::HotCfgFile()) << cfg.ToFileText();
  std::set<std::string> before = FilesUnder(dir_.path());

  std::int32_t version = 0;
  AceHotFixResManager::RefreshAbCfg(version, cur);
  EXPECT_EQ(version, 2);
  auto missing = std::make_shared<std::vector<Ref>>(AceHotFixResManager::AbHotFixInfos);
  ASSERT_EQ(missing->size(), names.size());
  std::optional<bool> complete;
  std::int64_t total = -1;
  AceHotFixDownloadManager::Download(
      server_.url(), cur, missing, total, nullptr, [&](bool ok) { complete = ok; }, 3);
  TickUntil([&] { return complete.has_value(); });
  EXPECT_TRUE(*complete);

  std::set<std::string> expected = before;
  fs::path cur_relative = fs::relative(cur, dir_.path());
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.insert((cur_relative / FileName("stem" + std::to_string(i))).string());
  }
  EXPECT_EQ(FilesUnder(dir_.path()), expected);
}

// --- A remote root behind a certificate the build does not trust ---

class UntrustedCertificate : public TransferFixture {
 protected:
  UntrustedCertificate() : https_(dir_ / "remote") {
    AceHotFixDownloadManager::Init();
    AceHotFixResManager::OssHotRootUrl = https_.url();
  }

  // The file names in the current hot-fix directory.
  std::set<std::string> CurFiles() const {
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(AceHotFixResManager::HotFixCurDir())) {
      files.insert(entry.path().filename().string());
    }
    return files;
  }

  qmtest::HttpsServer https_;
};

TEST_F(UntrustedCertificate, TheServerItselfWorksForAClientThatTrustsIt) {
  qmtest::WriteFileBytes(dir_ / "remote" / "file", qmtest::BytesOf("served"));
  httplib::SSLClient client("127.0.0.1", https_.port());
  client.set_ca_cert_path(https_.certificateFile().c_str());
  client.enable_server_certificate_verification(true);
  auto answer = client.Get("/file");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "served");
  EXPECT_EQ(https_.requests(), 1);
}

TEST_F(UntrustedCertificate, ARequestFailsWithATlsErrorAndLeavesNoFile) {
  qmtest::WriteFileBytes(dir_ / "remote" / "file", qmtest::BytesOf("served"));
  fs::path destination = fs::path(AceHotFixResManager::HotFixCurDir()) / "file";
  auto request = engine::WebRequest::Get(https_.url() + "/file");
  request->SetDestination(destination);
  request->SendWebRequest();
  TickUntil([&] { return request->IsDone(); });
  EXPECT_FALSE(request->succeeded());
  EXPECT_TRUE(request->isNetworkError());
  EXPECT_NE(request->error().find("certificate"), std::string::npos) << request->error();
  std::cout << "untrusted certificate: " << request->error() << "\n";
  EXPECT_TRUE(CurFiles().empty());
  // The server reads the client's alert on its own thread, after the client has given up.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (https_.clientAlerts().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(https_.requests(), 0);  // the client hung up during the handshake
  EXPECT_EQ(https_.handshakes(), 1);
  EXPECT_FALSE(https_.clientAlerts().empty());
}

TEST_F(UntrustedCertificate, AGroupDownloadRepeatsAsForAnyFailureAndLeavesNoFile) {
  auto bundle = Entry("resources_remote", "g", 50000, kRemote);
  std::optional<bool> outcome;
  std::vector<std::shared_ptr<engine::WebRequest>> attempts;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  TickUntil([&] { return outcome.has_value(); },
            [&] {
              job.Tick();
              auto request = job.curRequest();
              if (request && std::ranges::find(attempts, request) == attempts.end())
                attempts.push_back(request);
            });
  EXPECT_FALSE(*outcome);
  // The package attempt, then the three remote attempts, each refused during the handshake.
  int remote = 0;
  for (const auto& attempt : attempts) {
    EXPECT_FALSE(attempt->succeeded());
    if (attempt->url().starts_with("file://")) continue;
    ++remote;
    EXPECT_NE(attempt->error().find("certificate"), std::string::npos) << attempt->error();
  }
  EXPECT_EQ(remote, 3);
  EXPECT_EQ(https_.handshakes(), 3);
  EXPECT_EQ(https_.requests(), 0);
  EXPECT_TRUE(IsMissing(bundle));
  EXPECT_FALSE(fs::exists(bundle->resPath));
  EXPECT_TRUE(CurFiles().empty());
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
