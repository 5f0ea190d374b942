// The constant-string floor: resource name, loading, lookup and the log.
#include "strings/const_strings.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "crypto/text.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/resources.h"
#include "strings/config_main_const.h"
#include "strings/log_line.h"
#include "strings/main_key.h"

namespace {

std::string _constFileName;
std::optional<QuillmereMain::ConfigMainConst> _mainStrings;
// Alive while the player whose load failed runs: a start tries the table once, so that a table
// that cannot load (a huge or damaged resource) is not read again at every lookup.
std::weak_ptr<int> _failedThisStart;

// Built on first use: the SDK installs its sink during static initialisation.
qm::LauncherLogSink& Sink() {
  static qm::LauncherLogSink sink;
  return sink;
}
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = engine::OnProcessReset([] {
  _constFileName.clear();
  _mainStrings.reset();
  _failedThisStart.reset();
});

// Why no main key was found, naming the dedicated candidate resource.
std::string MainKeyFault() {
  const std::string name = qm::ConstFileName() + qm::ConstFileName();
  auto dedicated = engine::Resources::Load(name);
  std::string why;
  if (!dedicated) {
    why = "the key candidate " + name + " is not among the built-in resources";
  } else {
    std::string fault = qm::KeyCandidateFault(dedicated->text());
    why = "the key candidate " + name + " " +
          (fault.empty() ? "does not unwrap under the wrapping key" : "holds " + fault);
  }
  return why + ", and no other built-in resource's name unwraps";
}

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

std::string ConstFileNameFor(const std::string& typeName) {
  std::int32_t h = TypeNameHash(Utf8ToUtf16(typeName));
  if (h == 0) h = 1;
  std::string digits = std::to_string(std::llabs(static_cast<long long>(h)));
  if (digits.size() > 10) digits.resize(10);
  while (digits.size() < 10) digits += '1';
  return digits;
}

const std::string& ConstFileName() {
  if (_constFileName.empty()) _constFileName = ConstFileNameFor("QuillmereMainApp");
  return _constFileName;
}

void LoadConstStrings() {
  if (_mainStrings) return;
  if (!engine::Player::HasCurrent() || !_failedThisStart.expired()) return;
  const std::string resource = "the constant-string resource " + ConstFileName();
  std::string failure;
  auto asset = engine::Resources::Load(ConstFileName());
  MainKey key = asset ? FindMainKey() : nullptr;
  if (!asset) {
    failure = resource + " is not among the built-in resources";
  } else if (!key) {
    failure = resource + " cannot be decrypted: " + MainKeyFault();
  } else {
    try {
      _mainStrings = QuillmereMain::ConfigMainConst::FromResource(asset->bytes(), *key);
      return;
    } catch (const std::exception& error) {
      failure = resource + " does not load: " + error.what();
    }
  }
  // The table stays unloaded for this start, and texts read as their ids; said once.
  auto token = std::make_shared<int>(0);
  engine::Player::Current().AddFramePump([token] {});
  _failedThisStart = token;
  engine::Log::Error(failure);
}

std::string GetString(std::int32_t id) {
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

void SetLauncherLogSink(LauncherLogSink sink) {
  Sink() = std::move(sink);
}

void LogDebug(std::int32_t tag, std::int32_t value, const LogValues& objs) {
  const LauncherLogSink& sink = Sink();
  if (!sink.on || !sink.write || !sink.on()) return;
  std::string tag_text = GetString(tag);
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (const auto& obj : objs) args.push_back(obj.ToString());
  std::string message = fmt::vformat(GetString(value), args);
  sink.write(tag_text, {LogValue(std::move(message))});
}

std::string JoinString(const LogValues& objs) {
  std::string out;
  for (const auto& obj : objs) out += obj.ToString();
  return out;
}

}  // namespace qm
