// Shader-variant collections: bundle assets that list shader variants to compile ahead of use.
// WarmUp compiles every listed variant at once; the player has no GPU, so compiling is recorded,
// which lets callers and tests see that and when a collection was warmed up.
//
// The asset's bytes are text, one variant per line (blank lines are skipped). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

class ShaderVariantCollection : public Object {
 public:
  static constexpr const char* kAssetType = "ShaderVariantCollection";

  ShaderVariantCollection(std::string name, const std::vector<std::uint8_t>& bytes);

  const std::vector<std::string>& variants() const { return variants_; }
  int variantCount() const { return static_cast<int>(variants_.size()); }
  // Compiles every variant now; later calls find them compiled.
  void WarmUp();
  bool isWarmedUp() const { return warmed_up_; }
  // Variants compiled by warm-ups since the process started, over all collections.
  static int CompiledVariantCount();

 private:
  std::vector<std::string> variants_;
  bool warmed_up_ = false;
};

}  // namespace engine
