// Asset lookup by resource path: the asset-name grammar, LoadAsset with the bundle's
// dependencies, and the UI package's loader.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_log.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace {

// Replaces from left to right and never rescans what it wrote, so a replacement that contains
// `from` cannot loop. Text already in `out` is left alone, which lets callers add unescaped
// separators between calls.
void AppendReplaced(std::string& out, std::string_view part, const std::string& from,
                    const std::string& to) {
  // An empty `from` would match at `start` each time without moving it on, and the loop would
  // never end.
  if (from.empty()) {
    out.append(part);
    return;
  }
  std::size_t start = 0;
  for (std::size_t at = part.find(from); at != std::string_view::npos;
       at = part.find(from, start)) {
    out.append(part.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(part.substr(start));
}

// Lower case as the invariant culture has it; ASCII text, the usual case, needs no ICU.
void ToLowerInPlace(std::string& text, std::size_t from = 0) {
  bool ascii = true;
  for (std::size_t i = from; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + ('a' - 'A'));
  }
  if (ascii) return;
  // Built apart from `text` because lowering can change the byte length: U+0130 takes two bytes
  // and becomes three. The tail restarts at `from`, so ASCII letters the loop has already lowered
  // pass through ICU again unchanged.
  std::string tail;
  icu::UnicodeString::fromUTF8(std::string_view(text).substr(from))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(tail);
  text.resize(from);
  text += tail;
}

// Calls `each(part, isLast)` for every part of a slash-separated path, empty parts included.
template <class Each>
void ForEachPart(std::string_view path, Each each) {
  // "A//B" yields "A", "" and "B"; an empty path yields one empty part marked last, so `each` runs
  // at least once.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      each(path.substr(start), true);
      return;
    }
    each(path.substr(start, slash - start), false);
    start = slash + 1;
  }
}

}  // namespace

// The last part plus `extension` names the asset, and the parts before it join into the bundle
// name. Separators inside a part are swapped first, so "My_Ui/Big_Part/X" gives
// "resources_my-ui_big-part" and "X", distinct from what "My/Ui/Big/Part/X" gives.
AceHotFixResManager::AssetAddress AceHotFixResManager::AssetAddressOf(std::string_view name,
                                                                      std::string_view extension) {
  const std::string& sign = MainConst::sign_();
  const std::string& sign_add = MainConst::signAdd();
  AssetAddress address;
  address.bundle.reserve(name.size() + MainConst::_resources().size() + 8);
  address.bundle = MainConst::_resources();
  ForEachPart(name, [&](std::string_view part, bool last) {
    if (last) {
      address.asset.reserve(part.size() + extension.size());
      address.asset.append(part).append(extension);
      return;
    }
    address.bundle += sign;
    AppendReplaced(address.bundle, part, sign, sign_add);
  });
  // Only the bundle name is lowered; the asset name keeps the caller's case.
  ToLowerInPlace(address.bundle);
  return address;
}

// Builds the same joined name as AssetAddressOf, then drops everything before the last marker.
// "A/Resources/B/resources/Inner/Atlas" becomes "resources_a_resources_b_resources_inner" and is
// cut to "_resources_inner", leading separator included.
std::string AceHotFixResManager::FuiBundleNameOf(std::string_view name) {
  const std::string& sign = MainConst::sign_();
  std::string bundle = MainConst::_resources();
  int parts = 0;
  ForEachPart(name, [&](std::string_view part, bool last) {
    ++parts;
    if (last) return;
    bundle += sign;
    std::size_t from = bundle.size();
    AppendReplaced(bundle, part, sign, MainConst::signAdd());
    // Lowered before the marker search, so that a part spelled "Resources" still matches.
    ToLowerInPlace(bundle, from);
  });
  if (parts >= 2) {
    std::size_t marker = bundle.rfind(MainConst::_resources_());
    // rfind of an empty marker returns the string's size, and the erase would then wipe the whole
    // name.
    if (marker != std::string::npos && !MainConst::_resources_().empty()) bundle.erase(0, marker);
  }
  ToLowerInPlace(bundle);
  return bundle;
}

// Dependencies are opened after the bundle itself but before the asset is taken from it. An
// unknown bundle or an absent asset gives an empty handle.
engine::Handle<engine::Object> AceHotFixResManager::LoadAsset(std::string_view name,
                                                              std::string_view extension,
                                                              const std::string& type) {
  HotFixLog(-10018, true, name);
  if (name.empty()) return {};
  AssetAddress address = AssetAddressOf(name, extension);
  auto bundle = LoadAbRes(address.bundle);
  HotFixLog(-10019, true, name, address.bundle, static_cast<bool>(bundle), address.asset);
  // Tested only after LoadAbRes, so a path ending in a slash still opens its bundle, though none
  // of its dependencies.
  if (!bundle || address.asset.empty()) return {};
  std::vector<std::string_view> depends;
  LoadedAbDepends(address.bundle, depends);
  for (std::string_view depend : depends) {
    HotFixLog(-10020, address.bundle, depend);
    LoadAbRes(depend);  // a dependency that does not open is passed over
  }
  return bundle->LoadAsset(address.asset, type);
}

// Unlike LoadAsset, this opens no dependencies. `destroyMethod` reports whether the bundle opened,
// not whether the asset was found: an absent asset in an open bundle still leaves Custom.
engine::Handle<engine::Object> AceHotFixResManager::LoadFuiAsset(
    const std::string& name, const std::string& extension, const std::string& type,
    engine::ReleaseMode& destroyMethod) {
  HotFixLog(-1021, true, name);
  std::string asset;
  ForEachPart(name, [&](std::string_view part, bool last) {
    if (last) asset.append(part).append(extension);
  });
  std::string bundle_name = FuiBundleNameOf(name);
  destroyMethod = engine::ReleaseMode::Custom;
  auto bundle = LoadAbRes(bundle_name);
  if (!bundle) {
    destroyMethod = engine::ReleaseMode::Unload;
    return {};
  }
  return bundle->LoadAsset(asset, type);
}

// Returns the md5 that RefreshAbCfg uses as the file's stem, not the bundle name passed in; an
// unregistered name gives an empty string.
std::string AceHotFixResManager::GetABName(std::string_view name) {
  const AbInfoRef* found = AbPathInfos.find(name);
  return found == nullptr ? std::string() : (*found)->md5;
}

std::string AceHotFixResManager::GetABResPath(std::string_view name) {
  const AbInfoRef* found = AbPathInfos.find(name);
  return found == nullptr ? std::string() : (*found)->resPath;
}

}  // namespace QuillmereMain::AceHotFix
