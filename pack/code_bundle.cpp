/*
 * Packs a game module and its further assets into a plain bundle, then encrypts that bundle and
 * wraps it as the single asset of a second one. The output of BuildInnerCodeBundle is the input of
 * BuildOuterCodeBundle.
 */
#include "pack/code_bundle.h"

#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "pack/module_signing.h"
#include "pack/package_build.h"

namespace qm::pack {

std::vector<std::uint8_t> BuildInnerCodeBundle(const BuildSettings& settings,
                                               const CodeSource& code) {
  engine::BundleBuilder builder;
  // A source without a module carries its assets alone, and no signing key is read for it.
  if (code.module) {
    builder.AddText(kModuleAssetName, *code.module);
    // The launcher loads no module whose signature is missing or does not verify.
    builder.AddText(ModuleSignatureAssetName(settings), SignModule(settings, *code.module));
  }
  for (const auto& asset : code.assets) builder.Add(asset.name, asset.type, asset.bytes);
  return builder.Build();
}

CodeBundleFile BuildOuterCodeBundle(const BuildSettings& settings,
                                    const std::vector<std::uint8_t>& innerBundle) {
  std::vector<std::uint8_t> encrypted = QuillmereMainTea::Encrypt(innerBundle, settings.mainKey);
  CodeBundleFile file;
  // The stem has to be computed before the encrypted bytes are moved into the outer bundle.
  file.stem = Md5Hex(encrypted);
  engine::BundleBuilder outer;
  outer.AddText(file.stem + SettingsText(settings, 19), std::move(encrypted));
  file.bytes = outer.Build();
  return file;
}

}  // namespace qm::pack
