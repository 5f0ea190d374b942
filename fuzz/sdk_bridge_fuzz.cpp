// The Java layer's texts on arbitrary input: the bridge descriptor fills the names or throws a
// JSON or argument error; a test-configuration lookup answers a value or its default, never
// throws.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_player.h"
#include "sdk/main_sdk_bridge.h"
#include "strings/main_const.h"

using LoadingScene::MainSdkBridge;
using QuillmereMain::MainConst;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::PackagedPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    MainSdkBridge::ReadDescriptor(text);
  } catch (const nlohmann::json::exception&) {
  } catch (const std::invalid_argument&) {
  }
  std::optional<std::string> config = text;
  MainSdkBridge::GetTest<bool>(config, MainConst::log(), false);
  MainSdkBridge::GetTest<bool>(config, MainConst::TestMode(), false);
  MainSdkBridge::GetTest<std::int32_t>(config, MainConst::enginelog(), -1);
  MainSdkBridge::GetTest<std::string>(config, MainConst::testmode(), std::string());
  return 0;
}
