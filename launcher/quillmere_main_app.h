// QuillmereMainApp: the launcher component, and the class-wide constant-string table with the
// launcher log that every subsystem uses.
//
// Two floors share this one class. The constant-string members forward to the floor
// (strings/const_strings.h), which the subsystems include instead of this header. The
// roof (launcher/main_app.cpp): the creation sequence, the version gate, and game entry. All
// members run on the main thread.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/module_signature.h"
#include "engine/game_object.h"
#include "engine/resources.h"
#include "strings/const_strings.h"
#include "strings/log_value.h"

namespace engine {
class AssetBundle;
class CodeModule;
class TextSettings;
}  // namespace engine

class QuillmereMainApp : public engine::Component {
 public:
  // --- Constant strings and the launcher log ---

  // The constant-string resource's name: ten decimal digits derived from the launcher's type
  // name by a fixed string hash. Computed once.
  static const std::string& ConstFileName() { return qm::ConstFileName(); }
  // The text of `id`, or its decimal form when the table has no entry (or is not loaded).
  static std::string GetString(std::int32_t id) { return qm::GetString(id); }
  // One log line, tag and message given as ids; the message is a composite format text ({0},
  // {1}, ...) filled with `objs`. Does nothing, not even a lookup, while logging is off.
  static void LogDebug(std::int32_t tag, std::int32_t value, const qm::LogValues& objs = {}) {
    qm::LogDebug(tag, value, objs);
  }
  // The text forms of `objs` in order; an absent element adds nothing.
  static std::string JoinString(const qm::LogValues& objs) { return qm::JoinString(objs); }
  static std::string JoinString(std::nullptr_t) { return {}; }

  // --- Start-up and game entry (launcher/main_app.cpp) ---

  // A general map offered to the game; the launcher never touches it.
  static std::map<std::string, std::any> objects;
  // The opened code bundle; stays open for the game.
  static const engine::Handle<engine::AssetBundle>& CodeAssetBundle();
  // Versions of the installed game core; nothing in the launcher assigns them (they hold 0).
  static std::int32_t ApkVersion();
  static std::int32_t ApkLibVersion();
  // A value kept for the game; the launcher never reads or writes it.
  static std::int32_t RunVersion;

  // Invokes the game module's entry point (type and method named by ids 105 and 106). Without a
  // module writes text -1043 to the error log; a module without the entry invokes nothing.
  // Errors raised by the entry point pass to the caller.
  void RunMain();
  // Whether a cached core of these versions may replace the installed one.
  static bool IsNewVersion(std::int32_t libVersion, std::int32_t version, std::int32_t minVersion);
  // Reads the cached game-core file of the persistent data directory (name: id 104). True with
  // the three outputs set for a valid, newer core; false, outputs untouched, otherwise. A file
  // that cannot be read throws std::filesystem::filesystem_error.
  static bool ReadFileCacheGameStartContent(std::int32_t& version,
                                            std::vector<std::uint8_t>& coreBytes,
                                            std::string& versionTxt);
  // The bytes that the module-signing key signs for `module`: its SHA-256 digest.
  static std::array<std::uint8_t, 32> ModuleDigest(std::span<const std::uint8_t> module) {
    return qm::ModuleDigest(module);
  }
  // Whether the module signature file `signature` holds the Ed25519 signature of the module's
  // message for the build's game (qm::ModuleSignedMessage of its ModuleDigest) under the trusted
  // module-signing key it names (any of them for a bare signature of earlier releases).
  static bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                                    std::span<const std::uint8_t> signature);
  // The same for a module whose digest was taken as its bytes streamed past.
  static bool VerifyModuleSignature(const std::array<std::uint8_t, 32>& digest,
                                    std::span<const std::uint8_t> signature);

 protected:
  void Awake() override;
  void Start() override;

 private:
  void CheckVersion();
  void StartGame();
  void LoadGameDll();
  void InitApkVersion();
  // Loads the module from the code bundle when its signature verifies; otherwise logs why.
  void LoadSignedModule();
  static bool _useAbMode();
  // The stored last version code (key: id 107); -1 when absent. Writing flushes at once.
  static std::int32_t LastVersionCode();
  static void LastVersionCode(std::int32_t value);
  static engine::Handle<engine::TextSettings> LoadTextSettings(const std::string& name);

  engine::Handle<engine::CodeModule> gameStartAss;
  engine::Handle<engine::TextAsset> _versionTextAsset;
  engine::Handle<engine::TextAsset> _dllTextAsset;
  static engine::Handle<engine::AssetBundle> _codeAssetBundle;
  static std::int32_t _apkVersion;
  static std::int32_t _apkLibVersion;

  static void LoadConstStrings() { qm::LoadConstStrings(); }
};
