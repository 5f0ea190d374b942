// MainConst: one cached accessor per named id of the constant-string table.
//
// A property returns its cached text when that is non-empty, else it fetches qm::GetString(id)
// and caches the answer. A text fetched before the table loaded (the decimal id) therefore stays
// for the rest of the process, while an empty text is looked up again on every read. Ids 50 to 88
// name the customer-support SDK's Java classes and methods. Main thread only.
#pragma once

#include <string>

namespace QuillmereMain {

class MainConst {
 public:
  // The key under which the native layer is asked for the product id; built from characters
  // in the program, not from the table.
  static std::string productId;
  static const std::string& bundleExt() { return Cached(2); }
  static const std::string& HotFile_() { return Cached(5); }
  static const std::string& File_() { return Cached(6); }
  static const std::string& res_cfg_txt() { return Cached(8); }
  static const std::string& aot_meta_asm() { return Cached(10); }
  static const std::string& gameCoreAsm() { return Cached(11); }
  static const std::string& sign_() { return Cached(14); }
  static const std::string& signAdd() { return Cached(15); }
  static const std::string& signLine() { return Cached(16); }
  static const std::string& _base() { return Cached(18); }
  static const std::string& _bytes() { return Cached(19); }
  static const std::string& _resources() { return Cached(20); }
  static const std::string& _resources_() { return Cached(21); }
  static const std::string& resources_shaders() { return Cached(22); }
  static const std::string& getString() { return Cached(24); }
  static const std::string& testConfig() { return Cached(25); }
  static const std::string& enginelog() { return Cached(26); }
  static const std::string& log() { return Cached(27); }
  static const std::string& TestMode() { return Cached(28); }
  static const std::string& testmode() { return Cached(29); }
  static const std::string& playerActivityClass() { return Cached(30); }
  static const std::string& currentActivity() { return Cached(31); }
  static const std::string& toString() { return Cached(32); }
  static const std::string& _null() { return Cached(33); }
  static const std::string& bridge() { return Cached(34); }
  static const std::string& clazz() { return Cached(35); }
  static const std::string& instance() { return Cached(36); }
  static const std::string& on() { return Cached(37); }
  static const std::string& _do() { return Cached(38); }
  static const std::string& _is() { return Cached(39); }
  static const std::string& jump() { return Cached(40); }
  static const std::string& set() { return Cached(41); }
  static const std::string& getInt() { return Cached(42); }
  static const std::string& getLong() { return Cached(44); }
  static const std::string& getFloat() { return Cached(45); }
  static const std::string& getDouble() { return Cached(46); }
  static const std::string& getObject() { return Cached(47); }
  static const std::string& versionCode() { return Cached(49); }
  static const std::string& supportSdk50() { return Cached(50); }
  static const std::string& supportSdk51() { return Cached(51); }
  static const std::string& supportSdk52() { return Cached(52); }
  static const std::string& supportSdk53() { return Cached(53); }
  static const std::string& supportSdk54() { return Cached(54); }
  static const std::string& supportSdk55() { return Cached(55); }
  static const std::string& supportSdk56() { return Cached(56); }
  static const std::string& supportSdk57() { return Cached(57); }
  static const std::string& supportSdk58() { return Cached(58); }
  static const std::string& supportSdk59() { return Cached(59); }
  static const std::string& supportSdk60() { return Cached(60); }
  static const std::string& supportSdk61() { return Cached(61); }
  static const std::string& supportSdk62() { return Cached(62); }
  static const std::string& supportSdk63() { return Cached(63); }
  static const std::string& supportSdk64() { return Cached(64); }
  static const std::string& supportSdk65() { return Cached(65); }
  static const std::string& supportSdk66() { return Cached(66); }
  static const std::string& supportSdk67() { return Cached(67); }
  static const std::string& supportSdk68() { return Cached(68); }
  static const std::string& supportSdk69() { return Cached(69); }
  static const std::string& supportSdk70() { return Cached(70); }
  static const std::string& supportSdk71() { return Cached(71); }
  static const std::string& supportSdk72() { return Cached(72); }
  static const std::string& supportSdk73() { return Cached(73); }
  static const std::string& supportSdk74() { return Cached(74); }
  static const std::string& supportSdk75() { return Cached(75); }
  static const std::string& supportSdk76() { return Cached(76); }
  static const std::string& supportSdk77() { return Cached(77); }
  static const std::string& supportSdk78() { return Cached(78); }
  static const std::string& supportSdk79() { return Cached(79); }
  static const std::string& supportSdk80() { return Cached(80); }
  static const std::string& supportSdk81() { return Cached(81); }
  static const std::string& supportSdk82() { return Cached(82); }
  static const std::string& supportSdk83() { return Cached(83); }
  static const std::string& supportSdk84() { return Cached(84); }
  static const std::string& supportSdk85() { return Cached(85); }
  static const std::string& supportSdk86() { return Cached(86); }
  static const std::string& supportSdk87() { return Cached(87); }
  static const std::string& supportSdk88() { return Cached(88); }
  static const std::string& KORVA_AES_KEY() { return Cached(89); }
  static const std::string& KORVA_AES_INITVECTOR() { return Cached(90); }
  static const std::string& A_z_0_9() { return Cached(91); }
  static const std::string& X2() { return Cached(92); }
  static const std::string& webview_send_message() { return Cached(94); }
  static const std::string& getSystemService() { return Cached(95); }
  static const std::string& vibrator() { return Cached(96); }
  static const std::string& vibrate() { return Cached(97); }
  static const std::string& createOneShot() { return Cached(98); }
  static const std::string& createWaveform() { return Cached(99); }
  static const std::string& cancel() { return Cached(100); }
  static const std::string& android_os_VibrationEffect() { return Cached(101); }
  static const std::string& f_0() { return Cached(103); }
  static const std::string& game_core_asm_txt() { return Cached(104); }
  static const std::string& GameStart() { return Cached(105); }
  static const std::string& Main() { return Cached(106); }
  static const std::string& AceLastVersionCode() { return Cached(107); }
  static const std::string& en() { return Cached(108); }

 private:
  // The cached text of `id` (fetched when its cache is empty).
  static const std::string& Cached(int id);
};

}  // namespace QuillmereMain
