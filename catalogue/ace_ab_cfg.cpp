#include "catalogue/ace_ab_cfg.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "catalogue/catalogue_signature.h"
#include "catalogue/written_catalogue_reader.h"
#include "crypto/text.h"
#include "engine/large_buffer.h"
#include "engine/mapped_file.h"
#include "engine/parallel_for.h"
#include "engine/safe_write.h"

namespace QuillmereMain::AceHotFix {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

[[noreturn]] void Fail(const std::string& what) {
  throw CatalogueError("bundle catalogue: " + what);
}

std::int64_t ReadInt64(element value, std::string_view member) {
  std::int64_t number = 0;
  if (value.get_int64().get(number) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not an integer");
  }
  return number;
}

std::int32_t ReadInt32(element value, std::string_view member) {
  std::int64_t number = ReadInt64(value, member);
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    Fail("member \"" + std::string(member) + "\" is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(number);
}

std::string ReadText(element value, std::string_view member) {
  if (value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not a string");
  }
  return std::string(text);
}

// Reads a list member into `out` with `read` per element; null counts as an empty list.
template <class T, class Read>
void ReadList(element value, std::string_view member, std::vector<T>& out, Read read) {
  if (value.is_null()) return;
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not an array");
  }
  out.reserve(out.size() + array.size());
  for (element item : array) out.push_back(read(item));
}

object ReadObject(element value, std::string_view what) {
  object result;
  if (value.get_object().get(result) != simdjson::SUCCESS) {
    Fail(std::string(what) + " is not a JSON object");
  }
  return result;
}

AceAbInfo ReadEntry(element value) {
  AceAbInfo info;
  for (auto [key, member] : ReadObject(value, "an entry")) {
    if (key == "e") {
      info.e = ReadInt32(member, key);
    } else if (key == "name") {
      info.name = ReadText(member, key);
    } else if (key == "md5") {
      info.md5 = ReadText(member, key);
    } else if (key == "size") {
      info.size = ReadInt64(member, key);
    } else if (key == "xxh128") {
      info.xxh128 = ReadText(member, key);
    } else if (key == "sha256") {
      info.sha256 = ReadText(member, key);
    } else if (key == "parents") {
      // A copy, since clang 14 cannot capture structured bindings.
      ReadList(member, key, info.parents,
               [list = key](element parent) { return ReadText(parent, list); });
    }
  }
  // Sizes feed every progress total; a negative one would make them lie.
  if (info.size < 0) {
    Fail("bundle \"" + info.name + "\" has the negative size " + std::to_string(info.size));
  }
  if (!IsDigestText(info.xxh128)) {
    Fail("bundle \"" + info.name + "\" has the digest \"" + info.xxh128 +
         "\", which is not 32 lowercase hexadecimal digits");
  }
  if (!IsDigestText(info.sha256, 64)) {
    Fail("bundle \"" + info.name + "\" has the SHA-256 \"" + info.sha256 +
         "\", which is not 64 lowercase hexadecimal digits");
  }
  // The stem becomes a file name in the hot-fix and package directories, so it may never
  // reach outside them.
  if (!IsPlainFileStem(info.md5)) {
    Fail("bundle \"" + info.name + "\" has the md5 \"" + info.md5 +
         "\", which is not a plain file stem");
  }
  return info;
}

AceAbGroup ReadGroup(element value) {
  AceAbGroup group;
  for (auto [key, member] : ReadObject(value, "a group")) {
    if (key == "name") {
      group.name = ReadText(member, key);
    } else if (key == "reses") {
      ReadList(member, key, group.reses, ReadEntry);
    }
  }
  return group;
}

// Whether a byte of `text` lies at or below ' ', as every white-space character does and no Base64
// character does; eight bytes a step, so text without white space costs one quick pass.
bool HasLowByte(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A high bit survives exactly where some byte is below 0x21 (the classic "has less" test).
    found |= (word - kOnes * 0x21) & ~word & kHighBits;
  }
  for (; i < text.size(); ++i) found |= static_cast<unsigned char>(text[i]) <= ' ';
  return found != 0;
}

bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

engine::ContentExpectation ExpectedFile(const AceAbInfo& entry) {
  engine::ContentExpectation expected;
  // A size of 0 is a catalogue without sizes: unknown, and the digests decide.
  if (entry.size > 0) expected.size = static_cast<std::uint64_t>(entry.size);
  expected.digest = entry.xxh128;
  expected.sha256 = entry.sha256;
  return expected;
}

bool IsDigestText(std::string_view digest, std::size_t digits) {
  return digest.empty() || (digest.size() == digits &&
                            digest.find_first_not_of("0123456789abcdef") == std::string::npos);
}

bool IsPlainFileStem(std::string_view stem) {
  if (stem.empty() || stem == "." || stem == "..") return false;
  for (char c : stem) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

namespace {

// Catalogue text below this size is decoded on the calling thread, where threads would cost more
// than they save.
constexpr std::size_t kParallelTextSize = 256 * 1024;

// Reads the JSON text `json` of `length` bytes, followed by simdjson's padding.
std::optional<AceAbCfg> ParseJson(const std::uint8_t* json, std::size_t length) {
  std::size_t first = 0;
  while (first < length && (json[first] == ' ' || json[first] == '\t' || json[first] == '\n' ||
                            json[first] == '\r')) {
    ++first;
  }
  if (first == length) return std::nullopt;  // a document that holds no value

  simdjson::dom::parser parser;
  element root;
  auto error = parser.parse(json, length, false).get(root);
  if (error != simdjson::SUCCESS) Fail(std::string("not JSON: ") + simdjson::error_message(error));
  if (root.is_null()) return std::nullopt;

  AceAbCfg cfg;
  for (auto [key, member] : ReadObject(root, "the document")) {
    if (key == "hotVersion") {
      cfg.hotVersion = ReadInt32(member, key);
    } else if (key == "platform") {
      cfg.platform = ReadText(member, key);
    } else if (key == "platformCode") {
      cfg.platformCode = ReadInt32(member, key);
    } else if (key == "size") {
      cfg.size = ReadInt64(member, key);
    } else if (key == "codes") {
      ReadList(member, key, cfg.codes, ReadEntry);
    } else if (key == "groups") {
      ReadList(member, key, cfg.groups, ReadGroup);
    } else if (key == "minVersion") {
      cfg.minVersion = ReadInt32(member, key);
    }
  }
  // Totals over any selection of entries then stay within the 64-bit range.
  std::int64_t total = 0;
  auto add = [&total](const AceAbInfo& entry) {
    if (__builtin_add_overflow(total, entry.size, &total)) {
      Fail("the sizes of the bundles add up past the 64-bit range");
    }
  };
  for (const auto& entry : cfg.codes) add(entry);
  for (const auto& group : cfg.groups) {
    for (const auto& entry : group.reses) add(entry);
  }
  return cfg;
}

// Decodes Base64 text of `size` bytes (a multiple of 4) on up to `threads` threads into a new
// buffer, which is followed by simdjson's padding; the pieces decode apart, each a whole number
// of groups, and only the last may end in '='.
std::unique_ptr<std::uint8_t[]> DecodeInPieces(const char* text, std::size_t size, unsigned threads,
                                               std::size_t& length) {
  constexpr std::size_t kPieceSize = 256 * 1024;  // a multiple of 4
  const std::size_t capacity = size / 4 * 3 + simdjson::SIMDJSON_PADDING;
  auto json = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  engine::OfferHugePages(json.get(), capacity);
  std::size_t pieces = (size + kPieceSize - 1) / kPieceSize;
  std::size_t last_length = 0;
  engine::ParallelFor(pieces, threads, [&](std::size_t piece) {
    std::string_view part(text + piece * kPieceSize,
                          std::min(kPieceSize, size - piece * kPieceSize));
    std::uint8_t* out = json.get() + piece * (kPieceSize / 4 * 3);
    if (piece + 1 < pieces) {
      qm::Base64DecodePieceInto(part, out);
    } else {
      last_length = qm::Base64DecodeInto(part, out);
    }
  });
  length = (pieces - 1) * (kPieceSize / 4 * 3) + last_length;
  return json;
}

// Base64 text without white space, `size` bytes (a multiple of 4), decoded on several threads and
// read.
std::optional<AceAbCfg> ParseInPieces(const char* text, std::size_t size, unsigned threads) {
  try {
    std::size_t length = 0;
    auto json = DecodeInPieces(text, size, threads, length);
    std::memset(json.get() + length, 0, simdjson::SIMDJSON_PADDING);
    auto written =
        ReadWrittenCatalogue({reinterpret_cast<const char*>(json.get()), length}, threads);
    if (written) return written;
    return ParseJson(json.get(), length);
  } catch (const CatalogueError&) {
    throw;
  } catch (const qm::FormatError& error) {
    Fail(std::string("not Base64: ") + error.what());
  }
}

// The catalogue is decoded where its file text lies: white space is squeezed out, and on one
// thread the Base64 text becomes its bytes in place, which simdjson reads there, so a large
// catalogue costs one buffer of the file's size. On several threads the pieces cannot decode in
// place, as one piece's bytes would overwrite text another has still to read, so they go to a
// second buffer. The text buffer holds `size` bytes of text and simdjson's padding.
std::optional<AceAbCfg> ParseInPlace(char* text, std::size_t size, unsigned threads) {
  char* begin = text;
  if (std::string_view(text, size).starts_with("\xEF\xBB\xBF")) {
    begin += 3;
    size -= 3;
  }
  if (HasLowByte({begin, size})) {
    size = static_cast<std::size_t>(std::remove_if(begin, begin + size, IsBase64Space) - begin);
  }
  // A length that is not a multiple of 4 is refused by the decoder below.
  if (threads != 1 && size >= kParallelTextSize && size % 4 == 0) {
    return ParseInPieces(begin, size, threads);
  }
  try {
    auto* json = reinterpret_cast<std::uint8_t*>(text);
    std::size_t length = qm::Base64DecodeInto({begin, size}, json);
    std::memset(json + length, 0, simdjson::SIMDJSON_PADDING);
    return ParseJson(json, length);
  } catch (const CatalogueError&) {
    throw;
  } catch (const qm::FormatError& error) {
    Fail(std::string("not Base64: ") + error.what());
  }
}

// A buffer for `size` bytes of file text and the padding behind them, left uninitialised.
std::unique_ptr<char[]> TextBuffer(std::size_t size) {
  return std::make_unique_for_overwrite<char[]>(size + simdjson::SIMDJSON_PADDING);
}

}  // namespace

std::optional<AceAbCfg> AceAbCfg::Load(const std::filesystem::path& path, unsigned threads) {
  // A large catalogue as pack writes it (no white space) decodes on several threads straight
  // from a mapping of the file, which spares a copy of the whole text into fresh memory. Catalogue
  // files are only ever replaced by a rename, never changed in place, so the mapping stays whole.
  if (threads != 1) {
    std::optional<engine::MappedFile> file;
    try {
      file.emplace(path);
    } catch (const std::system_error&) {
      // Read below, which raises the error callers expect.
    }
    if (file) {
      std::string_view text(reinterpret_cast<const char*>(file->bytes().data()),
                            file->bytes().size());
      if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      if (text.size() >= kParallelTextSize && text.size() % 4 == 0 && !HasLowByte(text)) {
        return ParseInPieces(text.data(), text.size(), threads);
      }
    }
  }
  // Read with room for simdjson's padding behind the text, and decoded where it lies.
  std::vector<std::uint8_t> bytes = engine::ReadWholeFile(path, simdjson::SIMDJSON_PADDING);
  std::size_t size = bytes.size();
  bytes.resize(size + simdjson::SIMDJSON_PADDING);
  return ParseInPlace(reinterpret_cast<char*>(bytes.data()), size, threads);
}

std::optional<AceAbCfg> AceAbCfg::Parse(std::string_view fileText, unsigned threads) {
  auto text = TextBuffer(fileText.size());
  std::copy(fileText.begin(), fileText.end(), text.get());
  return ParseInPlace(text.get(), fileText.size(), threads);
}

void AceAbCfg::Validate() const {
  std::unordered_set<std::string_view> names;
  names.reserve(codes.size());
  const bool proofRequired = CatalogueSignatureRequired();
  auto check = [&names, proofRequired](const AceAbInfo& entry) {
    if (!names.insert(entry.name).second) {
      Fail("the bundle \"" + entry.name + "\" is named twice");
    }
    if (proofRequired && entry.sha256.empty()) {
      Fail("the bundle \"" + entry.name +
           "\" has no SHA-256, which signed catalogues must give every file");
    }
  };
  for (const auto& entry : codes) check(entry);
  for (const auto& group : groups) {
    for (const auto& entry : group.reses) check(entry);
  }
}

const AceAbInfo* AceAbCfg::FindAb(const std::string& abName) const {
  for (const auto& entry : codes) {
    if (entry.name == abName) return &entry;
  }
  for (const auto& group : groups) {
    for (const auto& entry : group.reses) {
      if (entry.name == abName) return &entry;
    }
  }
  return nullptr;
}

namespace {

// The catalogue's JSON is written by hand: it is logged whole at every start with logging on,
// and a generic JSON tree for 100,000 entries costs the start tens of milliseconds. The text is
// what a generic writer gives: members in declaration order, no spaces, quotes, backslashes and
// control characters escaped, other text as it is (it must be UTF-8).
void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!qm::IsUtf8(text)) {
    throw std::invalid_argument("catalogue text is not UTF-8: \"" + std::string(text) + "\"");
  }
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void AppendEntry(std::string& out, const AceAbInfo& info) {
  out += "{\"e\":";
  out += std::to_string(info.e);
  out += ",\"name\":";
  AppendString(out, info.name);
  out += ",\"md5\":";
  AppendString(out, info.md5);
  out += ",\"size\":";
  out += std::to_string(info.size);
  out += ",\"parents\":[";
  for (std::size_t i = 0; i < info.parents.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendString(out, info.parents[i]);
  }
  out += "]";
  // Written only when known, so a catalogue without digests keeps its text.
  if (!info.xxh128.empty()) {
    out += ",\"xxh128\":";
    AppendString(out, info.xxh128);
  }
  if (!info.sha256.empty()) {
    out += ",\"sha256\":";
    AppendString(out, info.sha256);
  }
  out += "}";
}

}  // namespace

std::string AceAbCfg::ToJsonText() const {
  std::string out = "{\"hotVersion\":" + std::to_string(hotVersion) + ",\"platform\":";
  AppendString(out, platform);
  out += ",\"platformCode\":" + std::to_string(platformCode) + ",\"size\":" + std::to_string(size) +
         ",\"codes\":[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendEntry(out, codes[i]);
  }
  out += "],\"groups\":[";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out.push_back(',');
    out += "{\"name\":";
    AppendString(out, groups[g].name);
    out += ",\"reses\":[";
    const auto& reses = groups[g].reses;
    for (std::size_t i = 0; i < reses.size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendEntry(out, reses[i]);
    }
    out += "]}";
  }
  out += "]";
  if (minVersion != 0) out += ",\"minVersion\":" + std::to_string(minVersion);
  out += "}";
  return out;
}

std::string AceAbCfg::ToFileText() const {
  std::string text = ToJsonText();
  return qm::Base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace QuillmereMain::AceHotFix
