#include "launcher/strings/main_const.h"

#include "launcher/strings/const_strings.h"

namespace QuillmereMain {

namespace {
std::string BuildProductIdKey() {
  const char letters[] = {'p', 'r', 'o', 'd', 'u', 'c', 't', 'I', 'd'};
  return std::string(letters, sizeof(letters));
}
}  // namespace

std::string MainConst::productId = BuildProductIdKey();

const std::string& MainConst::GetString(std::string& value, int id) {
  if (value.empty()) value = qm::GetString(id);
  return value;
}

std::string MainConst::_cache2;
std::string MainConst::_cache5;
std::string MainConst::_cache6;
std::string MainConst::_cache8;
std::string MainConst::_cache10;
std::string MainConst::_cache11;
std::string MainConst::_cache14;
std::string MainConst::_cache15;
std::string MainConst::_cache16;
std::string MainConst::_cache18;
std::string MainConst::_cache19;
std::string MainConst::_cache20;
std::string MainConst::_cache21;
std::string MainConst::_cache22;
std::string MainConst::_cache24;
std::string MainConst::_cache25;
std::string MainConst::_cache26;
std::string MainConst::_cache27;
std::string MainConst::_cache28;
std::string MainConst::_cache29;
std::string MainConst::_cache30;
std::string MainConst::_cache31;
std::string MainConst::_cache32;
std::string MainConst::_cache33;
std::string MainConst::_cache34;
std::string MainConst::_cache35;
std::string MainConst::_cache36;
std::string MainConst::_cache37;
std::string MainConst::_cache38;
std::string MainConst::_cache39;
std::string MainConst::_cache40;
std::string MainConst::_cache41;
std::string MainConst::_cache42;
std::string MainConst::_cache44;
std::string MainConst::_cache45;
std::string MainConst::_cache46;
std::string MainConst::_cache47;
std::string MainConst::_cache49;
std::string MainConst::_cache50;
std::string MainConst::_cache51;
std::string MainConst::_cache52;
std::string MainConst::_cache53;
std::string MainConst::_cache54;
std::string MainConst::_cache55;
std::string MainConst::_cache56;
std::string MainConst::_cache57;
std::string MainConst::_cache58;
std::string MainConst::_cache59;
std::string MainConst::_cache60;
std::string MainConst::_cache61;
std::string MainConst::_cache62;
std::string MainConst::_cache63;
std::string MainConst::_cache64;
std::string MainConst::_cache65;
std::string MainConst::_cache66;
std::string MainConst::_cache67;
std::string MainConst::_cache68;
std::string MainConst::_cache69;
std::string MainConst::_cache70;
std::string MainConst::_cache71;
std::string MainConst::_cache72;
std::string MainConst::_cache73;
std::string MainConst::_cache74;
std::string MainConst::_cache75;
std::string MainConst::_cache76;
std::string MainConst::_cache77;
std::string MainConst::_cache78;
std::string MainConst::_cache79;
std::string MainConst::_cache80;
std::string MainConst::_cache81;
std::string MainConst::_cache82;
std::string MainConst::_cache83;
std::string MainConst::_cache84;
std::string MainConst::_cache85;
std::string MainConst::_cache86;
std::string MainConst::_cache87;
std::string MainConst::_cache88;
std::string MainConst::_cache89;
std::string MainConst::_cache90;
std::string MainConst::_cache91;
std::string MainConst::_cache92;
std::string MainConst::_cache94;
std::string MainConst::_cache95;
std::string MainConst::_cache96;
std::string MainConst::_cache97;
std::string MainConst::_cache98;
std::string MainConst::_cache99;
std::string MainConst::_cache100;
std::string MainConst::_cache101;
std::string MainConst::_cache103;
std::string MainConst::_cache104;
std::string MainConst::_cache105;
std::string MainConst::_cache106;
std::string MainConst::_cache107;
std::string MainConst::_cache108;

const std::string& MainConst::bundleExt() {
  return GetString(_cache2, 2);
}
const std::string& MainConst::HotFile_() {
  return GetString(_cache5, 5);
}
const std::string& MainConst::File_() {
  return GetString(_cache6, 6);
}
const std::string& MainConst::res_cfg_txt() {
  return GetString(_cache8, 8);
}
const std::string& MainConst::aot_meta_asm() {
  return GetString(_cache10, 10);
}
const std::string& MainConst::gameCoreAsm() {
  return GetString(_cache11, 11);
}
const std::string& MainConst::sign_() {
  return GetString(_cache14, 14);
}
const std::string& MainConst::signAdd() {
  return GetString(_cache15, 15);
}
const std::string& MainConst::signLine() {
  return GetString(_cache16, 16);
}
const std::string& MainConst::_base() {
  return GetString(_cache18, 18);
}
const std::string& MainConst::_bytes() {
  return GetString(_cache19, 19);
}
const std::string& MainConst::_resources() {
  return GetString(_cache20, 20);
}
const std::string& MainConst::_resources_() {
  return GetString(_cache21, 21);
}
const std::string& MainConst::resources_shaders() {
  return GetString(_cache22, 22);
}
const std::string& MainConst::getString() {
  return GetString(_cache24, 24);
}
const std::string& MainConst::testConfig() {
  return GetString(_cache25, 25);
}
const std::string& MainConst::enginelog() {
  return GetString(_cache26, 26);
}
const std::string& MainConst::log() {
  return GetString(_cache27, 27);
}
const std::string& MainConst::TestMode() {
  return GetString(_cache28, 28);
}
const std::string& MainConst::testmode() {
  return GetString(_cache29, 29);
}
const std::string& MainConst::playerActivityClass() {
  return GetString(_cache30, 30);
}
const std::string& MainConst::currentActivity() {
  return GetString(_cache31, 31);
}
const std::string& MainConst::toString() {
  return GetString(_cache32, 32);
}
const std::string& MainConst::_null() {
  return GetString(_cache33, 33);
}
const std::string& MainConst::bridge() {
  return GetString(_cache34, 34);
}
const std::string& MainConst::clazz() {
  return GetString(_cache35, 35);
}
const std::string& MainConst::instance() {
  return GetString(_cache36, 36);
}
const std::string& MainConst::on() {
  return GetString(_cache37, 37);
}
const std::string& MainConst::_do() {
  return GetString(_cache38, 38);
}
const std::string& MainConst::_is() {
  return GetString(_cache39, 39);
}
const std::string& MainConst::jump() {
  return GetString(_cache40, 40);
}
const std::string& MainConst::set() {
  return GetString(_cache41, 41);
}
const std::string& MainConst::getInt() {
  return GetString(_cache42, 42);
}
const std::string& MainConst::getLong() {
  return GetString(_cache44, 44);
}
const std::string& MainConst::getFloat() {
  return GetString(_cache45, 45);
}
const std::string& MainConst::getDouble() {
  return GetString(_cache46, 46);
}
const std::string& MainConst::getObject() {
  return GetString(_cache47, 47);
}
const std::string& MainConst::versionCode() {
  return GetString(_cache49, 49);
}
const std::string& MainConst::supportSdk50() {
  return GetString(_cache50, 50);
}
const std::string& MainConst::supportSdk51() {
  return GetString(_cache51, 51);
}
const std::string& MainConst::supportSdk52() {
  return GetString(_cache52, 52);
}
const std::string& MainConst::supportSdk53() {
  return GetString(_cache53, 53);
}
const std::string& MainConst::supportSdk54() {
  return GetString(_cache54, 54);
}
const std::string& MainConst::supportSdk55() {
  return GetString(_cache55, 55);
}
const std::string& MainConst::supportSdk56() {
  return GetString(_cache56, 56);
}
const std::string& MainConst::supportSdk57() {
  return GetString(_cache57, 57);
}
const std::string& MainConst::supportSdk58() {
  return GetString(_cache58, 58);
}
const std::string& MainConst::supportSdk59() {
  return GetString(_cache59, 59);
}
const std::string& MainConst::supportSdk60() {
  return GetString(_cache60, 60);
}
const std::string& MainConst::supportSdk61() {
  return GetString(_cache61, 61);
}
const std::string& MainConst::supportSdk62() {
  return GetString(_cache62, 62);
}
const std::string& MainConst::supportSdk63() {
  return GetString(_cache63, 63);
}
const std::string& MainConst::supportSdk64() {
  return GetString(_cache64, 64);
}
const std::string& MainConst::supportSdk65() {
  return GetString(_cache65, 65);
}
const std::string& MainConst::supportSdk66() {
  return GetString(_cache66, 66);
}
const std::string& MainConst::supportSdk67() {
  return GetString(_cache67, 67);
}
const std::string& MainConst::supportSdk68() {
  return GetString(_cache68, 68);
}
const std::string& MainConst::supportSdk69() {
  return GetString(_cache69, 69);
}
const std::string& MainConst::supportSdk70() {
  return GetString(_cache70, 70);
}
const std::string& MainConst::supportSdk71() {
  return GetString(_cache71, 71);
}
const std::string& MainConst::supportSdk72() {
  return GetString(_cache72, 72);
}
const std::string& MainConst::supportSdk73() {
  return GetString(_cache73, 73);
}
const std::string& MainConst::supportSdk74() {
  return GetString(_cache74, 74);
}
const std::string& MainConst::supportSdk75() {
  return GetString(_cache75, 75);
}
const std::string& MainConst::supportSdk76() {
  return GetString(_cache76, 76);
}
const std::string& MainConst::supportSdk77() {
  return GetString(_cache77, 77);
}
const std::string& MainConst::supportSdk78() {
  return GetString(_cache78, 78);
}
const std::string& MainConst::supportSdk79() {
  return GetString(_cache79, 79);
}
const std::string& MainConst::supportSdk80() {
  return GetString(_cache80, 80);
}
const std::string& MainConst::supportSdk81() {
  return GetString(_cache81, 81);
}
const std::string& MainConst::supportSdk82() {
  return GetString(_cache82, 82);
}
const std::string& MainConst::supportSdk83() {
  return GetString(_cache83, 83);
}
const std::string& MainConst::supportSdk84() {
  return GetString(_cache84, 84);
}
const std::string& MainConst::supportSdk85() {
  return GetString(_cache85, 85);
}
const std::string& MainConst::supportSdk86() {
  return GetString(_cache86, 86);
}
const std::string& MainConst::supportSdk87() {
  return GetString(_cache87, 87);
}
const std::string& MainConst::supportSdk88() {
  return GetString(_cache88, 88);
}
const std::string& MainConst::KORVA_AES_KEY() {
  return GetString(_cache89, 89);
}
const std::string& MainConst::KORVA_AES_INITVECTOR() {
  return GetString(_cache90, 90);
}
const std::string& MainConst::A_z_0_9() {
  return GetString(_cache91, 91);
}
const std::string& MainConst::X2() {
  return GetString(_cache92, 92);
}
const std::string& MainConst::webview_send_message() {
  return GetString(_cache94, 94);
}
const std::string& MainConst::getSystemService() {
  return GetString(_cache95, 95);
}
const std::string& MainConst::vibrator() {
  return GetString(_cache96, 96);
}
const std::string& MainConst::vibrate() {
  return GetString(_cache97, 97);
}
const std::string& MainConst::createOneShot() {
  return GetString(_cache98, 98);
}
const std::string& MainConst::createWaveform() {
  return GetString(_cache99, 99);
}
const std::string& MainConst::cancel() {
  return GetString(_cache100, 100);
}
const std::string& MainConst::android_os_VibrationEffect() {
  return GetString(_cache101, 101);
}
const std::string& MainConst::f_0() {
  return GetString(_cache103, 103);
}
const std::string& MainConst::game_core_asm_txt() {
  return GetString(_cache104, 104);
}
const std::string& MainConst::GameStart() {
  return GetString(_cache105, 105);
}
const std::string& MainConst::Main() {
  return GetString(_cache106, 106);
}
const std::string& MainConst::AceLastVersionCode() {
  return GetString(_cache107, 107);
}
const std::string& MainConst::en() {
  return GetString(_cache108, 108);
}

}  // namespace QuillmereMain
