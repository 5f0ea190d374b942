#include "catalogue/catalogue_signature.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "engine/file_backend.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "strings/build_keys.h"
#include "strings/const_strings.h"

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

std::int64_t EnvelopeClockNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

JudgedEnvelope JudgeEnvelope(std::span<const std::uint8_t> envelopeBytes,
                             std::optional<std::int64_t> now) {
  JudgedEnvelope judged;
  CatalogueEnvelope envelope;
  try {
    envelope = CatalogueEnvelope::Parse(envelopeBytes);
  } catch (const EnvelopeError& error) {
    judged.problem = std::string("its signature does not verify: ") + error.what();
    return judged;
  }
  static const std::vector<qm::TrustedKey> trusted =
      qm::TrustKeys(BuildKeys::CatalogueSigningPublicKeys());
  const qm::TrustedKey* key = qm::FindTrustedKey(trusted, envelope.keyId);
  if (key == nullptr) {
    judged.problem = "its signature does not verify: the envelope is signed by key " +
                     envelope.keyId + ", which this build does not trust";
    return judged;
  }
  if (!qm::VerifyEd25519(envelope.SignedMessage(), envelope.signature, key->key)) {
    judged.problem = "its signature does not verify";
    return judged;
  }
  // Checked only once the signature holds, so that what the message names was signed.
  if (envelope.gameId != BuildKeys::GameId() || envelope.platform != BuildKeys::Platform()) {
    judged.problem = "its envelope is for game \"" + envelope.gameId + "\" on \"" +
                     envelope.platform + "\", not for game \"" + std::string(BuildKeys::GameId()) +
                     "\" on \"" + std::string(BuildKeys::Platform()) + "\"";
    return judged;
  }
  if (now && envelope.expires && *envelope.expires <= *now) {
    judged.problem = "its envelope (version " + std::to_string(envelope.hotVersion) + ") expired " +
                     std::to_string(*now - *envelope.expires) + " s ago";
    return judged;
  }
  judged.envelope = std::move(envelope);
  return judged;
}

std::string EnvelopedFileProblem(std::span<const std::uint8_t> bytes, const EnvelopedFile& file,
                                 const std::string& what) {
  if (bytes.size() != file.size) {
    return "its signature does not verify: " + what + " has " + std::to_string(bytes.size()) +
           " bytes where its envelope names " + std::to_string(file.size);
  }
  if (qm::Sha256Hex(bytes) != file.sha256) {
    return "its signature does not verify: " + what +
           " is not the file its envelope names (another SHA-256 digest)";
  }
  return "";
}

std::string CatalogueSignatureProblem(std::span<const std::uint8_t> catalogue,
                                      const std::optional<std::vector<std::uint8_t>>& signature) {
  if (!signature) return "its signature is missing";
  JudgedEnvelope judged = JudgeEnvelope(*signature);
  if (!judged.envelope) return judged.problem;
  return EnvelopedFileProblem(catalogue, judged.envelope->catalogue, "the catalogue");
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
  fs::path file = FetchedCatalogueSignatureFile(catalogue);
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes(std::in_place);
  try {
    if (size <= kLargestEnvelope) bytes = engine::ReadWholeFile(file);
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
