#include "catalogue/catalogue_signature.h"

#include <system_error>

#include "crypto/module_signature.h"
#include "engine/file_backend.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "launcher/strings/build_keys.h"
#include "launcher/strings/const_strings.h"

namespace QuillmereMain::AceHotFix {

namespace fs = std::filesystem;

namespace {

bool& Rule() {
  static bool required = BuildKeys::RequireCatalogueSignature();
  return required;
}

// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess =
    engine::OnProcessReset([] { Rule() = BuildKeys::RequireCatalogueSignature(); });

}  // namespace

bool CatalogueSignatureRequired() {
  return Rule();
}

void SetCatalogueSignatureRequired(bool required) {
  Rule() = required;
}

std::string CatalogueSignatureFileName() {
  return qm::GetString(kCatalogueSignatureNameId);
}

fs::path CatalogueSignatureFile(const fs::path& catalogue) {
  return catalogue.parent_path() / CatalogueSignatureFileName();
}

std::string CatalogueSignatureProblem(std::span<const std::uint8_t> catalogue,
                                      const std::optional<std::vector<std::uint8_t>>& signature) {
  if (!signature) return "its signature is missing";
  // The same check as a game module's, so one key and one routine cover both.
  static const std::vector<std::uint8_t> key = BuildKeys::ModuleSigningPublicKey();
  if (!qm::VerifyModuleSignature(catalogue, *signature, key)) {
    return "its signature does not verify";
  }
  return "";
}

std::string CatalogueSignatureProblem(const fs::path& catalogue) {
  try {
    auto signature = ReadFileIfPresent(CatalogueSignatureFile(catalogue));
    return CatalogueSignatureProblem(engine::ReadWholeFile(catalogue), signature);
  } catch (const std::exception& failure) {
    return std::string("its signature cannot be checked: ") + failure.what();
  }
}

std::optional<std::vector<std::uint8_t>> ReadFileIfPresent(const fs::path& file) {
  std::error_code error;
  auto status = fs::status(file, error);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return std::nullopt;
  return engine::ReadWholeFile(file);
}

fs::path FetchedCatalogueSignatureFile(const fs::path& catalogue) {
  fs::path file = CatalogueSignatureFile(catalogue);
  file += ".fetched";
  return file;
}

std::optional<std::vector<std::uint8_t>> TakeFetchedCatalogueSignature(const fs::path& catalogue) {
  // A signature is 64 bytes.
  constexpr std::uintmax_t kLargest = 4096;
  fs::path file = FetchedCatalogueSignatureFile(catalogue);
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes(std::in_place);
  try {
    if (size <= kLargest) bytes = engine::ReadWholeFile(file);
  } catch (const std::exception&) {
    bytes->clear();
  }
  fs::remove(file, error);
  return bytes;
}

void LandCatalogueSignature(const fs::path& catalogue,
                            const std::optional<std::vector<std::uint8_t>>& signature,
                            const std::shared_ptr<engine::FileBackend>& files) {
  fs::path file = CatalogueSignatureFile(catalogue);
  if (signature) {
    engine::SafeWriteFile(file, *signature, files);
  } else {
    files->Remove(file);
  }
}

}  // namespace QuillmereMain::AceHotFix
