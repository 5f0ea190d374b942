#include "sdk/main_sdk.h"

#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "strings/const_strings.h"
#include "strings/log_line.h"

namespace QuillmereMain::AceHotFix {

bool MainSdk::IsLog = false;
bool MainSdk::IsTest = false;
LoadingScene::MainSdkBridge MainSdk::SdkBridge;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
int MainSdk::_logListener = engine::ResetWithTheProcess(0, [] {
  if (_logListener != 0) engine::Log::RemoveListener(_logListener);
  _logListener = 0;
  IsLog = false;
  IsTest = false;
  SdkBridge = LoadingScene::MainSdkBridge();
});

void MainSdk::Init() {
  if (IsAndroid() || IsIOS()) {
    engine::Log::SetStackTraceLogType(engine::LogType::Log, engine::StackTraceLogType::None);
  }
  // One handler for the process: a second Init must not forward each exception twice.
  if (IsIOS() && _logListener == 0) _logListener = engine::Log::AddListener(&OnLogMessage);
  // The bridge comes last, so exception entries logged while it starts already reach the listener
  // on iOS.
  SdkBridge.Init();
}

void MainSdk::OnLogMessage(const std::string& message, const engine::StackTrace& stackTrace,
                           engine::LogType type) {
  // The line written below is itself an Error entry; forwarding those too would feed the handler
  // its own output.
  if (type != engine::LogType::Exception) return;
  engine::Log::Error(_expTag() + message + _n() + stackTrace.text());
}

void MainSdk::Dispose() {
  SdkBridge.Dispose();
}

std::optional<std::string> MainSdk::GetProductId() {
  return SdkBridge.GetProductId();
}

std::int32_t MainSdk::GetAppVersion() {
  return SdkBridge.GetVersionCode();
}

bool MainSdk::IsIOS() {
  return engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer;
}

bool MainSdk::IsAndroid() {
  return engine::Application::platform() == engine::RuntimePlatform::Android;
}

std::string MainSdk::_n() {
  return qm::GetString(-1023);
}
std::string MainSdk::_expTag() {
  return qm::GetString(-1022);
}

std::string MainSdk::ToLogMessage(const std::string& tag, const qm::LogValues& value) {
  std::string line = tag + qm::GetString(-1024);
  if (value.empty()) return line;
  const std::string separator = qm::GetString(-1025);
  std::string empty;
  // Values whose texts are "a", "" and "b" give a, text -1025, text -1026, text -1025, b after the
  // head.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) line += separator;
    std::string text = value[i].ToString();
    if (text.empty()) {
      if (empty.empty()) empty = qm::GetString(-1026);
      line += empty;
    } else {
      line += text;
    }
  }
  return line;
}

void MainSdk::LogDebug(const std::string& tag, const qm::LogValues& value) {
  if (!IsLog) return;
  std::string line = ToLogMessage(tag, value);
  if (IsIOS()) {
    try {
      SdkBridge.Log(line);
      return;
    } catch (const std::exception&) {
      // The native log refused the line; the engine log still gets it.
    }
  }
  engine::Log::Info(line);
}

}  // namespace QuillmereMain::AceHotFix

// The launcher log's two calls into the facade, declared by the constant-string floor.
namespace {

// The launcher log of the constant-string floor goes through the SDK's switch and writer, from
// the moment this library loads.
[[maybe_unused]] const bool kLauncherLogSinkInstalled = [] {
  using QuillmereMain::AceHotFix::MainSdk;
  qm::SetLauncherLogSink(
      {.on = [] { return MainSdk::IsLog; },
       .write = [](const std::string& tag,
                   const qm::LogValues& values) { MainSdk::LogDebug(tag, values); }});
  return true;
}();

}  // namespace
