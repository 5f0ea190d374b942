// The constant-string floor of QuillmereMainApp: resource name, loading, lookup and the log.
#include <fmt/args.h>
#include <fmt/format.h>

#include <cstdlib>

#include "crypto/text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "launcher/quillmere_main_app.h"
#include "launcher/strings/ab_name_config.h"
#include "sdk/main_sdk.h"

using QuillmereMain::AceHotFix::MainSdk;

std::string QuillmereMainApp::_constFileName;
std::optional<QuillmereMain::ConfigMainConst> QuillmereMainApp::_mainStrings;
bool QuillmereMainApp::_loadFailureReported = false;

namespace {

// The 32-bit string hash over UTF-16 code units, alternating between two accumulators.
std::int32_t TypeNameHash(const std::u16string& text) {
  std::uint32_t h1 = 5381;
  std::uint32_t h2 = 5381;
  for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    if (i % 2 == 0) {
      h1 = (h1 * 33) ^ text[i];
    } else {
      h2 = (h2 * 33) ^ text[i];
    }
  }
  return static_cast<std::int32_t>(h1 + h2 * 1566083941u);
}

}  // namespace

namespace qm {
// The resource name for a type name, exposed for the package build and tests.
std::string ConstFileNameFor(const std::string& typeName) {
  std::int32_t h = TypeNameHash(Utf8ToUtf16(typeName));
  if (h == 0) h = 1;
  std::string digits = std::to_string(std::llabs(static_cast<long long>(h)));
  if (digits.size() > 10) digits.resize(10);
  while (digits.size() < 10) digits += '1';
  return digits;
}
}  // namespace qm

const std::string& QuillmereMainApp::ConstFileName() {
  if (_constFileName.empty()) _constFileName = qm::ConstFileNameFor("QuillmereMainApp");
  return _constFileName;
}

void QuillmereMainApp::LoadConstStrings() {
  if (_mainStrings) return;
  if (!engine::Player::HasCurrent()) return;
  auto asset = engine::Resources::Load(ConstFileName());
  if (!asset) return;
  auto key = QuillmereAbNameConfig::mainTeaKey();
  if (!key) return;
  try {
    _mainStrings = QuillmereMain::ConfigMainConst::FromResource(asset->bytes(), *key);
  } catch (const std::exception& error) {
    // A damaged or wrongly keyed table stays unloaded; say so once, not on every lookup.
    if (!_loadFailureReported) {
      _loadFailureReported = true;
      engine::Log::Error(error.what());
    }
  }
}

std::string QuillmereMainApp::GetString(std::int32_t id) {
  if (!_mainStrings || !_mainStrings->names) LoadConstStrings();
  if (!_mainStrings || !_mainStrings->names) return std::to_string(id);
  const std::optional<QuillmereMain::ConfigMainConst::Texts>* texts = nullptr;
  if (id >= 1) {
    texts = &_mainStrings->names;
  } else if (id <= -1) {
    texts = &_mainStrings->loges;
  }
  if (texts != nullptr && texts->has_value()) {
    auto it = (*texts)->find(id);
    if (it != (*texts)->end()) return it->second;
  }
  return std::to_string(id);
}

void QuillmereMainApp::LogDebug(std::int32_t tag, std::int32_t value, const qm::LogValues& objs) {
  if (!MainSdk::IsLog) return;
  std::string tag_text = GetString(tag);
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (const auto& obj : objs) args.push_back(obj.ToString());
  std::string message = fmt::vformat(GetString(value), args);
  MainSdk::LogDebug(tag_text, {qm::LogValue(std::move(message))});
}

std::string QuillmereMainApp::JoinString(const qm::LogValues& objs) {
  std::string out;
  for (const auto& obj : objs) out += obj.ToString();
  return out;
}
