// The signature of a bundle catalogue: its envelope (catalogue/catalogue_envelope.h), a small
// signed record in a file beside the catalogue (name: text of constant-string id 113) that names
// the catalogue's size and SHA-256 digest, the game and platform it is for, its version and the
// key that signed it. Every check of a catalogue against its envelope goes through here, so that
// start-up, the updater and a catalogue download decide alike.
//
// A catalogue whose envelope is missing, does not decode (a bare signature of earlier roots
// included), is signed by no trusted key, does not verify, is for another game or platform, or
// names other bytes, is refused where signatures are required (the build settings'
// require_catalogue_signature) and taken with one warning otherwise. Stateless apart from the
// rule; main thread for the rule, any thread for the checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue_envelope.h"

namespace engine {
class FileBackend;
}

namespace QuillmereMain::AceHotFix {

inline constexpr int kCatalogueSignatureNameId = 113;

// Whether a catalogue without a valid signature is refused; starts as the build settings say.
bool CatalogueSignatureRequired();
// Changes the rule for the rest of the process (a development build's game may relax it).
void SetCatalogueSignatureRequired(bool required);

// The signature file's name (text of id 113).
std::string CatalogueSignatureFileName();
// The signature file that belongs to `catalogue`: beside it, under that name.
std::filesystem::path CatalogueSignatureFile(const std::filesystem::path& catalogue);

// An envelope judged on its own: decoded, signed by a trusted key, for this build's game and
// platform and, when `now` (seconds since the Unix epoch) is given, not expired. `problem` is empty
// and `envelope` set when it passed; otherwise `problem` says why not.
struct JudgedEnvelope {
  std::optional<CatalogueEnvelope> envelope;
  std::string problem;
};
JudgedEnvelope JudgeEnvelope(std::span<const std::uint8_t> envelopeBytes,
                             std::optional<std::int64_t> now = std::nullopt);
// Empty when `bytes` are the file that `file` names (size and SHA-256); otherwise why not, naming
// `what`.
std::string EnvelopedFileProblem(std::span<const std::uint8_t> bytes, const EnvelopedFile& file,
                                 const std::string& what);
// The current time as envelopes count it.
std::int64_t EnvelopeClockNow();

// Empty when `signature` holds a valid envelope for the catalogue bytes; otherwise why not ("its
// signature is missing" for nothing). Expiry is not checked: an installed catalogue stays usable.
std::string CatalogueSignatureProblem(std::span<const std::uint8_t> catalogue,
                                      const std::optional<std::vector<std::uint8_t>>& signature);
// The same for a catalogue file and the signature file beside it.
std::string CatalogueSignatureProblem(const std::filesystem::path& catalogue);

// The bytes of `file`, or nothing when it is absent; throws std::filesystem::filesystem_error
// when it is there but cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFileIfPresent(const std::filesystem::path& file);

// Where a signature fetched for `catalogue` waits until the catalogue is judged: beside the
// signature file, under a pending name.
std::filesystem::path FetchedCatalogueSignatureFile(const std::filesystem::path& catalogue);
// The fetched envelope's bytes, taken off its pending file; nothing when there is none. A body
// larger than kLargestEnvelope is kept as an empty one (it verifies nothing) rather than read.
std::optional<std::vector<std::uint8_t>> TakeFetchedCatalogueSignature(
    const std::filesystem::path& catalogue);
// Puts `signature` in place beside `catalogue`, or removes the one there when there is none, so
// that an old signature never stays beside a new catalogue. Called before the catalogue lands:
// a kill between the two leaves a pair that does not verify, which a start treats as no
// catalogue. Throws engine::FileWriteError.
void LandCatalogueSignature(const std::filesystem::path& catalogue,
                            const std::optional<std::vector<std::uint8_t>>& signature,
                            const std::shared_ptr<engine::FileBackend>& files);

}  // namespace QuillmereMain::AceHotFix
