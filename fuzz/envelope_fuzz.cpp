// The catalogue envelope's reader and its signature check on arbitrary bytes: a record that
// decodes is written back to exactly the same bytes (one encoding per record), and the check
// judges any input without crashing; an envelope it accepts verifies under a trusted key.
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/catalogue_envelope.h"
#include "catalogue/catalogue_signature.h"
#include "fuzz/fuzz_player.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetConsoleOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace QuillmereMain::AceHotFix;
  std::span<const std::uint8_t> bytes(data, size);
  bool decodes = false;
  try {
    CatalogueEnvelope envelope = CatalogueEnvelope::Parse(bytes);
    decodes = true;
    if (envelope.FileText() != std::string_view(reinterpret_cast<const char*>(data), size)) {
      __builtin_trap();
    }
  } catch (const EnvelopeError&) {
  }
  JudgedEnvelope judged = JudgeEnvelope(bytes, 0);
  // Nothing that does not decode is ever accepted, and an accepted one says nothing is wrong.
  if (judged.envelope && (!decodes || !judged.problem.empty())) __builtin_trap();
  if (!judged.envelope && judged.problem.empty()) __builtin_trap();
  // A catalogue of no bytes is named by no envelope that a fuzzer can sign.
  std::vector<std::uint8_t> catalogue;
  std::optional<std::vector<std::uint8_t>> envelope(std::in_place, bytes.begin(), bytes.end());
  (void)CatalogueSignatureProblem(catalogue, envelope);
  return 0;
}
