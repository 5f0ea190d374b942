// Delta patches for a remote root. For every bundle of a new build whose name an older version
// lists with another stem, and whose old file that version's folder holds, the zstd patch from
// the old file to the new one (engine/delta_patch.h); for encrypted bundle files, between their
// XXTEA plaintexts, since ciphertexts share nothing after any change. A patch over
// kMaxPatchShare of the new file's size saves too little to be worth a second request and is
// not written. The patches are listed in the patch index beside the catalogue
// (catalogue/patch_index.h); the catalogue itself does not change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/patch_index.h"
#include "engine/delta_patch.h"
#include "pack/build_settings.h"
#include "pack/package_build.h"

namespace qm::pack {

inline constexpr double kMaxPatchShare = 0.6;

// An earlier version that cannot be read: the place holds no catalogue, or an empty one.
class OldVersionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An earlier version: its catalogue and the folder that holds its bundle files.
struct OldVersion {
  QuillmereMain::AceHotFix::AceAbCfg catalogue;
  std::filesystem::path folder;
};

// Reads an earlier package (its streaming/ folder) or remote root. Throws OldVersionError
// when `location` holds no catalogue, and the catalogue's error when it does not decode.
OldVersion LoadOldVersion(const BuildSettings& settings, const std::filesystem::path& location);

struct BuiltPatch {
  QuillmereMain::AceHotFix::PatchIndex::Entry entry;
  std::vector<std::uint8_t> bytes;
  std::string bundle;      // the bundle's name
  std::int64_t wholeSize;  // the new file's size
};

struct BuiltPatches {
  std::vector<BuiltPatch> patches;
  // Bundles with an old version whose patch came out too large to keep.
  std::vector<std::string> tooLarge;
};

// The patches from every old version to `built`. Old files that are missing or do not decrypt
// under the main key are passed over.
BuiltPatches BuildPatches(const BuildSettings& settings, const BuiltPackage& built,
                          const std::vector<OldVersion>& olds,
                          int level = engine::kDefaultPatchLevel);

// Writes every patch file into `rootDir`, then the index (file name: text of id 112).
void WritePatches(const BuildSettings& settings, const BuiltPackage& built,
                  const BuiltPatches& patches, const std::filesystem::path& rootDir);

}  // namespace qm::pack
