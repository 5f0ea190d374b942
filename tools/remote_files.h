// What each file of a remote root is to a cache and to a publisher, decided from its name alone,
// in one place for `quillmere publish` and `quillmere serve`:
//
// - Content-named files carry a digest of their bytes in their name (bundles "<md5>.ab", patches
//   "<md5>-<md5>.zst", the digest-named copies of the catalogue and patch index): they never
//   change under a name, so caches may keep them for a year without asking again.
// - Every other file (the catalogue, the patch index and the signature under their fixed names)
//   changes in place, so caches must revalidate it at every request ("no-cache" still lets
//   them answer from their copy after a 304).
//
// The publishing stage orders uploads so that nothing is visible before what it names: content,
// then the digest-named records, then the fixed names, the signature last.
#pragma once

#include <string>

namespace qm::pack {
struct BuildSettings;
}

namespace qm::tools {

// The fixed names of a remote root, from the build settings' texts table.
struct RemoteRootNames {
  std::string catalogue;        // "res_cfg.txt"
  std::string signature;        // "res_cfg.txt.sig"
  std::string patchIndex;       // "res_patch.txt"
  std::string bundleExtension;  // ".ab"

  static RemoteRootNames From(const pack::BuildSettings& settings);
};

// The order of publishing: a stage becomes visible only once every earlier one is.
enum class PublishStage {
  Content = 0,     // bundles, patches and other content-named files
  Records = 1,     // digest-named copies of the catalogue and the patch index
  FixedNames = 2,  // the patch index and any other file under a fixed name
  Catalogue = 3,   // the catalogue under its fixed name
  Signature = 4,   // the file that vouches for the catalogue, last
};
inline constexpr int kPublishStages = 5;

// Whether the file name (no folder) carries a digest of its content: one of its parts between
// '.' and '-' is 32 or 64 lowercase hexadecimal digits.
bool IsContentNamed(const std::string& fileName);

PublishStage StageOf(const std::string& fileName, const RemoteRootNames& names);

// The Cache-Control value for a file of a remote root.
std::string CacheControlFor(const std::string& fileName);
inline constexpr const char* kImmutableCacheControl = "public, max-age=31536000, immutable";
inline constexpr const char* kRevalidateCacheControl = "no-cache";

// The Content-Type for a file of a remote root.
std::string ContentTypeFor(const std::string& fileName);

}  // namespace qm::tools
