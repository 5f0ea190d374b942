#include "engine/shader_variant_collection.h"

#include "engine/bundle_asset_types.h"
#include "engine/process_state.h"

namespace engine {

namespace {

int compiled_variants = 0;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] { compiled_variants = 0; });

const AssetTypeRegistration kShaderVariantCollectionType{
    ShaderVariantCollection::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      return Handle<Object>(MakeObject<ShaderVariantCollection>(std::move(name), bytes));
    }};

}  // namespace

ShaderVariantCollection::ShaderVariantCollection(std::string name,
                                                 const std::vector<std::uint8_t>& bytes)
    : Object(std::move(name)) {
  std::string line;
  for (std::uint8_t byte : bytes) {
    if (byte == '\n') {
      if (!line.empty()) variants_.push_back(std::move(line));
      // A moved-from string has unspecified contents, so this clear is what makes the next line
      // start empty.
      line.clear();
    } else if (byte != '\r') {
      line.push_back(static_cast<char>(byte));
    }
  }
  // Keeps a last line that has no newline after it.
  if (!line.empty()) variants_.push_back(std::move(line));
}

void ShaderVariantCollection::WarmUp() {
  if (warmed_up_) return;
  warmed_up_ = true;
  compiled_variants += variantCount();
}

int ShaderVariantCollection::CompiledVariantCount() {
  return compiled_variants;
}

}  // namespace engine
