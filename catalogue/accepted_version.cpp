#include "catalogue/accepted_version.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "engine/log.h"
#include "engine/safe_write.h"

namespace QuillmereMain::AceHotFix {

namespace fs = std::filesystem;

std::optional<AcceptedVersion> AcceptedVersion::Load(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return std::nullopt;
  try {
    auto bytes = engine::ReadWholeFile(file);
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    AcceptedVersion accepted;
    accepted.hotVersion = json.at("hotVersion").get<std::int32_t>();
    accepted.catalogueSha256 = json.at("catalogueSha256").get<std::string>();
    return accepted;
  } catch (const std::exception& failure) {
    engine::Log::Error("the accepted hot-fix version " + file.string() +
                       " does not decode and is not used: " + failure.what());
    return std::nullopt;
  }
}

void AcceptedVersion::Save(const fs::path& file) const {
  std::string text =
      nlohmann::json{{"hotVersion", hotVersion}, {"catalogueSha256", catalogueSha256}}.dump() +
      "\n";
  engine::SafeWriteFile(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string AcceptedVersion::Refusal(const CatalogueEnvelope& envelope,
                                     const std::string& root) const {
  if (envelope.hotVersion < hotVersion) {
    return "the root " + root + " offers hot-fix version " + std::to_string(envelope.hotVersion) +
           ", older than version " + std::to_string(hotVersion) +
           " accepted before (a rollback is refused)";
  }
  if (envelope.hotVersion == hotVersion && envelope.catalogue.sha256 != catalogueSha256) {
    return "the root " + root + " offers hot-fix version " + std::to_string(envelope.hotVersion) +
           " with another catalogue than the version " + std::to_string(hotVersion) +
           " accepted before (the same version may not change)";
  }
  return "";
}

}  // namespace QuillmereMain::AceHotFix
