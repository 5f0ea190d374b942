// Delta patches, made as `quillmere pack --patch-from` makes them and applied as the player
// applies them, in the same run next to libzstd called in this process with the same durability
// (decompress with the old file as prefix, write, fsync, rename, sync the directory: the
// *Libzstd figures) and to `zstd -d --patch-from` (whose figures include the tool's start):
//   (a) a bundle of 512 mixed assets, 64 MiB of them in all (incompressible media, text,
//       low-entropy binary), which the bundle's compression makes about 39 MB (whole_bytes), of
//       which 1 % of the assets changed;
//   (b) the same bundle encrypted: the patch is made between the plaintexts, and applying it
//       decrypts the old copy, applies, encrypts the result again and checks its MD5; beside it
//       the same steps in plain calls (read, XXTEA, libzstd, XXTEA, MD5 with OpenSSL, write,
//       fsync, rename, directory sync: BM_EncryptedPlainCalls);
//   (c) the example game's v1 -> v2, packed as scripts/demo.sh packs them.
// Reported: patch and whole-file bytes (counters), apply time and MB/s of output
// (bytes_per_second), and for (c) the bytes a player downloads for the update with and without
// patches. The patch level is the pack default (19), or QM_PATCH_LEVEL. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a loaded machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>

#include "crypto/sha256.h"
#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/delta_patch.h"
#include "engine/mapped_file.h"
#include "keyed/md5_helper.h"
#include "pack/build_settings.h"
#include "pack/package_build.h"
#include "pack/patch_build.h"
#include "pack/project.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

int PatchLevel() {
  const char* level = std::getenv("QM_PATCH_LEVEL");
  return level != nullptr ? std::atoi(level) : engine::kDefaultPatchLevel;
}

// One asset of a mixed bundle: incompressible media, text, or low-entropy binary.
Bytes Asset(std::size_t index, std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  switch (index % 3) {
    case 0:  // compressed media (textures, audio): noise
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      break;
    case 1: {  // text: words and numbers
      static const char* words[] = {"level ", "score ", "name ", "enemy ", "spawn ", "{\"x\": "};
      std::size_t at = 0;
      while (at < size) {
        std::string piece = words[random() % 6] + std::to_string(random() % 10000) + "\n";
        for (char c : piece) {
          if (at < size) bytes[at++] = static_cast<std::uint8_t>(c);
        }
      }
      break;
    }
    default:  // meshes and curves: slowly varying 16-bit values
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        auto value = static_cast<std::uint16_t>(i / 7 + random() % 5);
        bytes[i] = static_cast<std::uint8_t>(value);
        bytes[i + 1] = static_cast<std::uint8_t>(value >> 8);
      }
  }
  return bytes;
}

// A bundle of 512 assets, 64 MiB of them in all; `changed` assets get new content.
Bytes MixedBundle(const std::vector<std::size_t>& changed) {
  engine::BundleBuilder builder;
  std::mt19937 sizes(99);
  for (std::size_t i = 0; i < 512; ++i) {
    std::size_t size = 64 * 1024 + sizes() % (128 * 1024);
    bool isChanged = std::find(changed.begin(), changed.end(), i) != changed.end();
    builder.AddText("asset" + std::to_string(i) + ".bin",
                    Asset(i, size, static_cast<std::uint32_t>(i * 7919 + (isChanged ? 1 : 0))));
  }
  return builder.Build();
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool RunZstd(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zstd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The files of one case: old and new content (plaintexts for the encrypted case), the patch, and
// for the encrypted case the old ciphertext the player holds.
struct Case {
  fs::path old;
  fs::path patch;
  fs::path expected;
  fs::path oldCipher;
  std::int64_t patchBytes = 0;
  std::int64_t wholeBytes = 0;
  double makeSeconds = 0;
};

struct Files {
  qmtest::TempDir dir;
  qm::pack::BuildSettings settings = qm::pack::BuildSettings::Default();
  Case mixed;
  Case encrypted;
  Case demo;
  std::int64_t demoWithout = 0;
  std::int64_t demoWith = 0;
};

Files& TheFiles() {
  static Files* files = [] {
    auto* f = new Files;
    // (a): 1 % of 512 assets changed, spread over the bundle.
    Bytes old = MixedBundle({});
    Bytes changed = MixedBundle({3, 100, 211, 302, 407});
    auto start = std::chrono::steady_clock::now();
    Bytes patch = engine::MakePatch(old, changed, PatchLevel());
    f->mixed = {f->dir / "mixed.old",
                f->dir / "mixed.zst",
                f->dir / "mixed.new",
                {},
                static_cast<std::int64_t>(patch.size()),
                static_cast<std::int64_t>(changed.size()),
                Seconds(start)};
    qmtest::WriteFileBytes(f->mixed.old, old);
    qmtest::WriteFileBytes(f->mixed.patch, patch);
    qmtest::WriteFileBytes(f->mixed.expected, changed);
    // (b): the same between plaintexts; the player holds the old ciphertext.
    Bytes oldCipher = QuillmereMainTea::Encrypt(old, f->settings.mainKey);
    f->encrypted = f->mixed;
    f->encrypted.oldCipher = f->dir / "mixed.old.enc";
    f->encrypted.wholeBytes =
        static_cast<std::int64_t>(QuillmereMainTea::Encrypt(changed, f->settings.mainKey).size());
    qmtest::WriteFileBytes(f->encrypted.oldCipher, oldCipher);
    // (c): the example game as the demo packs it.
    fs::path module = fs::canonical("/proc/self/exe").parent_path().parent_path() / "lib" /
                      "libquillmere_example_game.so";
    fs::path project = fs::path(QM_SOURCE_DIR) / "examples" / "project";
    qm::pack::ProjectOptions v1Options{module, 1};
    auto v1 = qm::pack::BuildPackage(f->settings, qm::pack::LoadProject(project, v1Options).source);
    qm::pack::WritePackage(f->settings, v1, f->dir / "demo-package");
    fs::copy(project, f->dir / "project-v2", fs::copy_options::recursive);
    auto replace = [](const fs::path& file, const std::string& from, const std::string& to) {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      text = std::regex_replace(text, std::regex(from), to);
      std::ofstream(file) << text;
    };
    replace(f->dir / "project-v2/bundles/levels/Level1.json", "\"Meadow\"", "\"Meadow in bloom\"");
    replace(f->dir / "project-v2/bundles/dlc/Bonus.json", "\"Downloaded later\"",
            "\"Arrived with hot-fix 2\"");
    qmtest::WriteFileBytes(f->dir / "project-v2/bundles/dlc/Artwork.bin",
                           qmtest::PatternBytes(256 * 1024, 2));
    qm::pack::ProjectOptions v2Options{module, 2};
    auto v2 = qm::pack::BuildPackage(
        f->settings, qm::pack::LoadProject(f->dir / "project-v2", v2Options).source);
    auto olds = {qm::pack::LoadOldVersion(f->settings, f->dir / "demo-package")};
    auto patches = qm::pack::BuildPatches(f->settings, v2, olds, PatchLevel());
    // What a player on the v1 package fetches: every v2 file the package does not hold, whole
    // or, where a patch is offered, as the patch.
    std::set<std::string> shipped;
    for (const auto& bundle : v1.bundles) {
      if (bundle.inPackage) shipped.insert(bundle.fileName);
    }
    for (const auto& bundle : v2.bundles) {
      if (shipped.contains(bundle.fileName)) continue;
      auto size = static_cast<std::int64_t>(bundle.bytes.size());
      f->demoWithout += size;
      std::int64_t cost = size;
      for (const auto& patch : patches.patches) {
        if (patch.bundle == bundle.name) cost = patch.entry.size;
      }
      f->demoWith += cost;
    }
    const auto& level = patches.patches.at(0);
    fs::path demoOld = f->dir / "demo-package" / "streaming" / (level.entry.from + ".ab");
    Bytes demoOldPlain = qmtest::ReadFileBytes(demoOld);
    QuillmereMainTea::DecryptInPlace(demoOldPlain, f->settings.mainKey);
    Bytes demoNewPlain;
    for (const auto& bundle : v2.bundles) {
      if (bundle.name == level.bundle) demoNewPlain = bundle.bytes;
    }
    QuillmereMainTea::DecryptInPlace(demoNewPlain, f->settings.mainKey);
    f->demo = {f->dir / "demo.old",
               f->dir / "demo.zst",
               f->dir / "demo.new",
               demoOld,
               level.entry.size,
               level.wholeSize,
               0};
    qmtest::WriteFileBytes(f->demo.old, demoOldPlain);
    qmtest::WriteFileBytes(f->demo.patch, level.bytes);
    qmtest::WriteFileBytes(f->demo.expected, demoNewPlain);
    return f;
  }();
  return *files;
}

void Counters(benchmark::State& state, const Case& c) {
  state.counters["patch_bytes"] = static_cast<double>(c.patchBytes);
  state.counters["whole_bytes"] = static_cast<double>(c.wholeBytes);
  state.counters["patch_share_pct"] = 100.0 * c.patchBytes / c.wholeBytes;
  if (c.makeSeconds > 0) state.counters["make_s"] = c.makeSeconds;
}

std::int64_t OutputSize(const Case& c) {
  return static_cast<std::int64_t>(fs::file_size(c.expected));
}

// The apply primitive: reference, patch and output mapped; the output committed without the
// checks the player adds (those are in the client-step figures).
void ApplyOurs(benchmark::State& state, const Case& c) {
  engine::MappedFile old(c.old);
  engine::MappedFile patch(c.patch);
  for (auto _ : state) {
    engine::MappedOutputFile output(c.old.parent_path() / "ours.out",
                                    engine::PatchedSize(patch.bytes()));
    engine::ApplyPatch(old.bytes(), patch.bytes(), output.bytes());
    benchmark::DoNotOptimize(output.bytes().data());
    output.Commit();
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

void ApplyZstdTool(benchmark::State& state, const Case& c) {
  fs::path out = c.old.parent_path() / "zstd.out";
  for (auto _ : state) {
    if (!RunZstd({"zstd", "-d", "-q", "-f", "--long=31", "--patch-from=" + c.old.string(),
                  c.patch.string(), "-o", out.string()})) {
      state.SkipWithError("zstd -d --patch-from failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

// The reference in plain calls: the whole file read, the patch decompressed by libzstd with the old
// bytes as its prefix into a buffer, written to a temporary file, synced, renamed, and its
// directory synced.
bool DecompressWithPrefix(const Bytes& old, const Bytes& patch, Bytes& out) {
  unsigned long long size = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return false;
  out.resize(static_cast<std::size_t>(size));
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, 31);
  ZSTD_DCtx_refPrefix(context, old.data(), old.size());
  std::size_t made =
      ZSTD_decompressDCtx(context, out.data(), out.size(), patch.data(), patch.size());
  ZSTD_freeDCtx(context);
  return !ZSTD_isError(made) && made == out.size();
}

bool WriteDurably(const fs::path& destination, const Bytes& bytes) {
  fs::path temporary = destination.string() + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), destination.c_str()) == 0;
  int dir = ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  return ok;
}

void ApplyLibzstd(benchmark::State& state, const Case& c) {
  for (auto _ : state) {
    Bytes old = qmtest::ReadFileBytes(c.old);
    Bytes patch = qmtest::ReadFileBytes(c.patch);
    Bytes out;
    if (!DecompressWithPrefix(old, patch, out) ||
        !WriteDurably(c.old.parent_path() / "libzstd.out", out)) {
      state.SkipWithError("libzstd's apply failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

// The encrypted client step in plain calls, as a careful implementation without our layers
// would make it.
void EncryptedPlainCalls(benchmark::State& state, const Case& c) {
  const auto& key = TheFiles().settings.mainKey;
  for (auto _ : state) {
    Bytes patch = qmtest::ReadFileBytes(c.patch);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(patch.data(), patch.size(), digest, &length, EVP_sha256(), nullptr);
    Bytes old = qmtest::ReadFileBytes(c.oldCipher);
    Bytes plain;
    if (!QuillmereMainTea::DecryptInPlace(old, key) || !DecompressWithPrefix(old, patch, plain)) {
      state.SkipWithError("the plain calls' apply failed");
      break;
    }
    Bytes cipher = QuillmereMainTea::Encrypt(plain, key);
    EVP_Digest(cipher.data(), cipher.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
    if (!WriteDurably(c.old.parent_path() / "plain.enc.out", cipher)) {
      state.SkipWithError("the plain calls' write failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

// What the player's worker does for a plain bundle: digest check, apply into the mapped
// destination, MD5 of the result, sync and rename.
void ClientPlain(benchmark::State& state, const Case& c) {
  for (auto _ : state) {
    engine::MappedFile old(c.old);
    engine::MappedFile patch(c.patch);
    benchmark::DoNotOptimize(qm::Sha256Hex(patch.bytes()));
    engine::MappedOutputFile output(c.old.parent_path() / "client.out",
                                    engine::PatchedSize(patch.bytes()));
    engine::ApplyPatch(old.bytes(), patch.bytes(), output.bytes());
    benchmark::DoNotOptimize(qm::Md5Digest(output.bytes()));
    output.Commit();
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

// The same for an encrypted bundle: the old ciphertext is read and decrypted, the result
// encrypted again before its MD5 and the write.
void ClientEncrypted(benchmark::State& state, const Case& c) {
  const auto& key = TheFiles().settings.mainKey;
  for (auto _ : state) {
    engine::MappedFile patch(c.patch);
    benchmark::DoNotOptimize(qm::Sha256Hex(patch.bytes()));
    Bytes old = qmtest::ReadFileBytes(c.oldCipher);
    if (!QuillmereMainTea::DecryptInPlace(old, key)) {
      state.SkipWithError("the old copy does not decrypt");
      break;
    }
    Bytes plain(engine::PatchedSize(patch.bytes()));
    engine::ApplyPatch(old, patch.bytes(), plain);
    Bytes cipher = QuillmereMainTea::Encrypt(plain, key);
    benchmark::DoNotOptimize(qm::Md5Digest(cipher));
    engine::MappedOutputFile output(c.old.parent_path() / "client.enc.out", cipher.size());
    std::memcpy(output.bytes().data(), cipher.data(), cipher.size());
    output.Commit();
  }
  state.SetBytesProcessed(state.iterations() * OutputSize(c));
  Counters(state, c);
}

void BM_MixedApplyOurs(benchmark::State& state) {
  ApplyOurs(state, TheFiles().mixed);
}
void BM_MixedApplyZstdTool(benchmark::State& state) {
  ApplyZstdTool(state, TheFiles().mixed);
}
void BM_MixedApplyLibzstd(benchmark::State& state) {
  ApplyLibzstd(state, TheFiles().mixed);
}
void BM_EncryptedPlainCalls(benchmark::State& state) {
  EncryptedPlainCalls(state, TheFiles().encrypted);
}
void BM_DemoApplyLibzstd(benchmark::State& state) {
  ApplyLibzstd(state, TheFiles().demo);
}
void BM_MixedClientStep(benchmark::State& state) {
  ClientPlain(state, TheFiles().mixed);
}
void BM_EncryptedClientStep(benchmark::State& state) {
  ClientEncrypted(state, TheFiles().encrypted);
}
void BM_EncryptedApplyZstdTool(benchmark::State& state) {
  ApplyZstdTool(state, TheFiles().encrypted);
}
void BM_DemoApplyOurs(benchmark::State& state) {
  ApplyOurs(state, TheFiles().demo);
}
void BM_DemoApplyZstdTool(benchmark::State& state) {
  ApplyZstdTool(state, TheFiles().demo);
}
void BM_DemoClientStep(benchmark::State& state) {
  ClientEncrypted(state, TheFiles().demo);
}

// Not a timing: the bytes a player on the v1 package downloads for the v2 update.
void BM_DemoUpdateDownload(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheFiles().demoWith);
  state.counters["bytes_without_patches"] = static_cast<double>(TheFiles().demoWithout);
  state.counters["bytes_with_patches"] = static_cast<double>(TheFiles().demoWith);
  state.counters["bytes_saved"] = static_cast<double>(TheFiles().demoWithout - TheFiles().demoWith);
}

BENCHMARK(BM_MixedApplyOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedApplyZstdTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedApplyLibzstd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedClientStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedClientStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedApplyZstdTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncryptedPlainCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DemoApplyOurs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DemoApplyZstdTool)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DemoApplyLibzstd)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DemoClientStep)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DemoUpdateDownload)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
