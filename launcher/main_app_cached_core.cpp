// The class-wide version values of QuillmereMainApp and the reader of a cached game core.
#include <charconv>
#include <filesystem>

#include "crypto/base64.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "launcher/quillmere_main_app.h"
#include "strings/main_const.h"

using QuillmereMain::MainConst;

std::int32_t QuillmereMainApp::RunVersion = 0;
std::int32_t QuillmereMainApp::_apkVersion = 0;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::int32_t QuillmereMainApp::_apkLibVersion = engine::ResetWithTheProcess(0, [] {
  objects.clear();
  _codeAssetBundle = {};
  RunVersion = 0;
  _apkVersion = 0;
  _apkLibVersion = 0;
});

namespace {

// An ordinary decimal 32-bit integer: surrounding white space and one leading sign accepted.
std::int32_t ParseInt32(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // from_chars takes a minus sign but no plus sign; one sign of either kind is accepted.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use without reporting an error, so "12x"
  // gives 12 and only the end check refuses it. A value such as 2147483648 sets the error instead.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw qm::FormatError("cached game core: \"" + std::string(text) +
                          "\" is not a 32-bit decimal integer");
  }
  return value;
}

// The views point into the caller's buffer, which must outlive them. There is at least one part:
// empty text gives one empty part, and a trailing comma adds an empty last one.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

std::int32_t QuillmereMainApp::ApkVersion() {
  return _apkVersion;
}
std::int32_t QuillmereMainApp::ApkLibVersion() {
  return _apkLibVersion;
}

bool QuillmereMainApp::IsNewVersion(std::int32_t libVersion, std::int32_t version,
                                    std::int32_t minVersion) {
  // With installed version 5, version 6 with lowest version 5 passes, while lowest version 6
  // refuses it.
  return libVersion == _apkLibVersion && _apkVersion < version && _apkVersion >= minVersion;
}

bool QuillmereMainApp::ReadFileCacheGameStartContent(std::int32_t& version,
                                                     std::vector<std::uint8_t>& coreBytes,
                                                     std::string& versionTxt) {
  std::filesystem::path path =
      engine::Application::persistentDataPath() / MainConst::game_core_asm_txt();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    LogDebug(-1030, -1039, {path.string(), _apkLibVersion});
    return false;
  }
  std::vector<std::uint8_t> bytes = engine::ReadWholeFile(path);
  std::string text(bytes.begin(), bytes.end());
  try {
    std::vector<std::string_view> parts = SplitAtCommas(text);
    // Too few fields are refused quietly, whereas a field that is not a number throws and is
    // logged below.
    if (parts.size() < 3) return false;
    std::int32_t lib = ParseInt32(parts[0]);
    std::int32_t ver = ParseInt32(parts[1]);
    std::int32_t min = ParseInt32(parts[2]);
    LogDebug(-1030, -1038, {lib, ver, min, _apkLibVersion, _apkVersion});
    if (!IsNewVersion(lib, ver, min)) return false;
    // Checked only after the versions pass, so an outdated core without a module field is refused
    // without an exception line.
    if (parts.size() < 4) throw qm::FormatError("cached game core: the module field is missing");
    // Decoded into a local first, so bad Base64 throws before an output parameter is touched.
    std::vector<std::uint8_t> bytes = qm::Base64Decode(parts[3]);
    coreBytes = std::move(bytes);
    version = ver;
    // Built from the parsed numbers, so spaces and plus signs are gone: fields " +0 ", "\t12 " and
    // " -3 " give [0,12,-3].
    versionTxt =
        "[" + std::to_string(lib) + "," + std::to_string(ver) + "," + std::to_string(min) + "]";
    return true;
  } catch (const std::exception& failure) {
    engine::Log::Exception(failure);
    return false;
  }
}
