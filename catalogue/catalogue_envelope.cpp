#include "catalogue/catalogue_envelope.h"

#include <charconv>
#include <limits>

namespace QuillmereMain::AceHotFix {

namespace {

constexpr std::string_view kFirstLine = "quillmere catalogue envelope 1";
constexpr char kDigits[] = "0123456789abcdef";

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

bool IsLowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsToken(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// A decimal number without leading zeros, with a minus sign only where `signedField` allows one
// (a catalogue's version may be negative, and is then refused for what it is); the canonical
// comparison refuses other forms.
template <class Number>
Number ReadNumber(std::string_view text, std::string_view field, bool signedField = false) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || (text[0] == '-' && !signedField) || text[0] == '+' || error != std::errc() ||
      end != text.data() + text.size()) {
    throw EnvelopeError("the envelope's " + std::string(field) + " is not a number: \"" +
                        std::string(text) + "\"");
  }
  return value;
}

// The value after "NAME " on the line; throws when the line is another field.
std::string_view Field(std::string_view line, std::string_view name) {
  if (line.size() < name.size() + 1 || line.substr(0, name.size()) != name ||
      line[name.size()] != ' ') {
    throw EnvelopeError("the envelope lacks its \"" + std::string(name) + "\" line");
  }
  return line.substr(name.size() + 1);
}

EnvelopedFile ReadFile(std::string_view value, std::string_view field) {
  std::size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    throw EnvelopeError("the envelope's " + std::string(field) + " line needs a size and a digest");
  }
  EnvelopedFile file;
  file.size = ReadNumber<std::uint64_t>(value.substr(0, space), field);
  file.sha256 = std::string(value.substr(space + 1));
  if (!IsLowerHex(file.sha256, 64)) {
    throw EnvelopeError("the envelope's " + std::string(field) +
                        " digest is not 64 lowercase hex digits");
  }
  return file;
}

std::string FileLine(const EnvelopedFile& file) {
  return std::to_string(file.size) + " " + file.sha256;
}

}  // namespace

CatalogueEnvelope CatalogueEnvelope::Parse(std::span<const std::uint8_t> fileBytes) {
  if (fileBytes.size() > kLargestEnvelope) {
    throw EnvelopeError("the envelope has " + std::to_string(fileBytes.size()) +
                        " bytes, more than the " + std::to_string(kLargestEnvelope) +
                        " an envelope may have");
  }
  std::string_view text(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size());
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) throw EnvelopeError("the envelope's last line is unended");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.empty() || lines[0] != kFirstLine) {
    throw EnvelopeError("not a catalogue envelope (a bare signature or another file)");
  }
  if (lines.size() != 9) {
    throw EnvelopeError("the envelope has " + std::to_string(lines.size()) +
                        " lines where its form has 9");
  }
  CatalogueEnvelope envelope;
  envelope.gameId = std::string(Field(lines[1], "game"));
  envelope.platform = std::string(Field(lines[2], "platform"));
  if (!IsToken(envelope.gameId) || !IsToken(envelope.platform)) {
    throw EnvelopeError("the envelope's game or platform holds a space or a control character");
  }
  envelope.hotVersion = ReadNumber<std::int32_t>(Field(lines[3], "version"), "version", true);
  envelope.catalogue = ReadFile(Field(lines[4], "catalogue"), "catalogue");
  std::string_view patches = Field(lines[5], "patches");
  if (patches != "none") envelope.patchIndex = ReadFile(patches, "patches");
  std::string_view expires = Field(lines[6], "expires");
  if (expires != "never") envelope.expires = ReadNumber<std::int64_t>(expires, "expiry");
  envelope.keyId = std::string(Field(lines[7], "key"));
  if (!IsLowerHex(envelope.keyId, 16)) {
    throw EnvelopeError("the envelope's key id is not 16 lowercase hex digits");
  }
  std::string_view signature = Field(lines[8], "signature");
  if (!IsLowerHex(signature, 128)) {
    throw EnvelopeError("the envelope's signature is not 128 lowercase hex digits");
  }
  for (std::size_t i = 0; i < signature.size(); i += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    envelope.signature.push_back(
        static_cast<std::uint8_t>(nibble(signature[i]) * 16 + nibble(signature[i + 1])));
  }
  // One encoding per record: "007" or "+7" would sign the same fields under other bytes.
  if (envelope.FileText() !=
      std::string_view(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size())) {
    throw EnvelopeError("the envelope is not in its one written form");
  }
  return envelope;
}

std::string CatalogueEnvelope::SignedText() const {
  std::string text(kFirstLine);
  text += "\ngame " + gameId;
  text += "\nplatform " + platform;
  text += "\nversion " + std::to_string(hotVersion);
  text += "\ncatalogue " + FileLine(catalogue);
  text += "\npatches " + (patchIndex ? FileLine(*patchIndex) : std::string("none"));
  text += "\nexpires " + (expires ? std::to_string(*expires) : std::string("never"));
  text += "\nkey " + keyId + "\n";
  return text;
}

std::vector<std::uint8_t> CatalogueEnvelope::SignedMessage() const {
  std::string text(kEnvelopeContext);
  text += SignedText();
  return {text.begin(), text.end()};
}

std::string CatalogueEnvelope::FileText() const {
  return SignedText() + "signature " + Hex(signature) + "\n";
}

std::string DigestFileName(std::string_view fileName, std::string_view sha256) {
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::string(fileName) + "." + std::string(sha256);
  }
  return std::string(fileName.substr(0, dot)) + "." + std::string(sha256) +
         std::string(fileName.substr(dot));
}

}  // namespace QuillmereMain::AceHotFix
