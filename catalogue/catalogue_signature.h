// The signature of a bundle catalogue: a file beside the catalogue (name: text of constant-string
// id 113) holding the Ed25519 signature of the catalogue bytes' SHA-256 digest under the build's
// module-signing key, the same check as a game module's. The catalogue file itself is unchanged;
// its entries' content digests carry the signature on to every bundle.
//
// A catalogue whose signature is missing or does not verify is refused where signatures are
// required (the build settings' require_catalogue_signature) and taken with one warning
// otherwise. Start-up checks the catalogues of the hot-fix directories and the package; a
// catalogue fetched from a remote root is checked, with the signature fetched beside it, before
// it replaces the one in place. Stateless apart from the rule; main thread for the rule, any
// thread for the checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Empty when `signature` is the valid signature of the catalogue bytes; otherwise why not ("its
// signature is missing" for nothing, "its signature does not verify").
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
// The fetched signature's bytes, taken off its pending file; nothing when there is none. A body
// far larger than a signature is kept as an empty one (it verifies nothing) rather than read.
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
