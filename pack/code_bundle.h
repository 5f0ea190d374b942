// Code bundles. The inner bundle holds the game module (asset "QuillmereStart.dll.bytes") and
// any further assets; the outer bundle is plain and holds one text asset, named by the file
// stem followed by the text of id 19, whose bytes are the inner bundle encrypted with XXTEA
// under the main key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/build_settings.h"
#include "pack/package_source.h"

namespace qm::pack {

// The inner code bundle's bytes (plain). Everything the launcher checks inside the code bundle
// before loading the module (such as a signature) is added here.
std::vector<std::uint8_t> BuildInnerCodeBundle(const BuildSettings& settings,
                                               const CodeSource& code);

struct CodeBundleFile {
  std::string stem;  // MD5 of the encrypted inner bundle, lowercase hex
  std::vector<std::uint8_t> bytes;
};
// The outer bundle around an inner bundle. Its stem cannot be the MD5 of the outer file (the
// file names its own stem inside), so it is the MD5 of the encrypted inner bundle.
CodeBundleFile BuildOuterCodeBundle(const BuildSettings& settings,
                                    const std::vector<std::uint8_t>& innerBundle);

}  // namespace qm::pack
