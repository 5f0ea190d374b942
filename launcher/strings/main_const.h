// MainConst: one cached accessor per named id of the constant-string table.
//
// A property returns its cached text when that is non-empty, else it fetches
// qm::GetString(id) and caches the answer. A text fetched before the table loaded
// (the decimal id) therefore stays for the rest of the process, while an empty text is looked up
// again on every read. Ids 50 to 88 name the customer-support SDK's Java classes and methods.
// Main thread only.
#pragma once

#include <string>

namespace QuillmereMain {

class MainConst {
 public:
  // The key under which the native layer is asked for the product id; built from characters
  // in the program, not from the table.
  static std::string productId;
  static const std::string& bundleExt();                   // id 2
  static const std::string& HotFile_();                    // id 5
  static const std::string& File_();                       // id 6
  static const std::string& res_cfg_txt();                 // id 8
  static const std::string& aot_meta_asm();                // id 10
  static const std::string& gameCoreAsm();                 // id 11
  static const std::string& sign_();                       // id 14
  static const std::string& signAdd();                     // id 15
  static const std::string& signLine();                    // id 16
  static const std::string& _base();                       // id 18
  static const std::string& _bytes();                      // id 19
  static const std::string& _resources();                  // id 20
  static const std::string& _resources_();                 // id 21
  static const std::string& resources_shaders();           // id 22
  static const std::string& getString();                   // id 24
  static const std::string& testConfig();                  // id 25
  static const std::string& enginelog();                   // id 26
  static const std::string& log();                         // id 27
  static const std::string& TestMode();                    // id 28
  static const std::string& testmode();                    // id 29
  static const std::string& playerActivityClass();         // id 30
  static const std::string& currentActivity();             // id 31
  static const std::string& toString();                    // id 32
  static const std::string& _null();                       // id 33
  static const std::string& bridge();                      // id 34
  static const std::string& clazz();                       // id 35
  static const std::string& instance();                    // id 36
  static const std::string& on();                          // id 37
  static const std::string& _do();                         // id 38
  static const std::string& _is();                         // id 39
  static const std::string& jump();                        // id 40
  static const std::string& set();                         // id 41
  static const std::string& getInt();                      // id 42
  static const std::string& getLong();                     // id 44
  static const std::string& getFloat();                    // id 45
  static const std::string& getDouble();                   // id 46
  static const std::string& getObject();                   // id 47
  static const std::string& versionCode();                 // id 49
  static const std::string& supportSdk50();                // id 50
  static const std::string& supportSdk51();                // id 51
  static const std::string& supportSdk52();                // id 52
  static const std::string& supportSdk53();                // id 53
  static const std::string& supportSdk54();                // id 54
  static const std::string& supportSdk55();                // id 55
  static const std::string& supportSdk56();                // id 56
  static const std::string& supportSdk57();                // id 57
  static const std::string& supportSdk58();                // id 58
  static const std::string& supportSdk59();                // id 59
  static const std::string& supportSdk60();                // id 60
  static const std::string& supportSdk61();                // id 61
  static const std::string& supportSdk62();                // id 62
  static const std::string& supportSdk63();                // id 63
  static const std::string& supportSdk64();                // id 64
  static const std::string& supportSdk65();                // id 65
  static const std::string& supportSdk66();                // id 66
  static const std::string& supportSdk67();                // id 67
  static const std::string& supportSdk68();                // id 68
  static const std::string& supportSdk69();                // id 69
  static const std::string& supportSdk70();                // id 70
  static const std::string& supportSdk71();                // id 71
  static const std::string& supportSdk72();                // id 72
  static const std::string& supportSdk73();                // id 73
  static const std::string& supportSdk74();                // id 74
  static const std::string& supportSdk75();                // id 75
  static const std::string& supportSdk76();                // id 76
  static const std::string& supportSdk77();                // id 77
  static const std::string& supportSdk78();                // id 78
  static const std::string& supportSdk79();                // id 79
  static const std::string& supportSdk80();                // id 80
  static const std::string& supportSdk81();                // id 81
  static const std::string& supportSdk82();                // id 82
  static const std::string& supportSdk83();                // id 83
  static const std::string& supportSdk84();                // id 84
  static const std::string& supportSdk85();                // id 85
  static const std::string& supportSdk86();                // id 86
  static const std::string& supportSdk87();                // id 87
  static const std::string& supportSdk88();                // id 88
  static const std::string& KORVA_AES_KEY();               // id 89
  static const std::string& KORVA_AES_INITVECTOR();        // id 90
  static const std::string& A_z_0_9();                     // id 91
  static const std::string& X2();                          // id 92
  static const std::string& webview_send_message();        // id 94
  static const std::string& getSystemService();            // id 95
  static const std::string& vibrator();                    // id 96
  static const std::string& vibrate();                     // id 97
  static const std::string& createOneShot();               // id 98
  static const std::string& createWaveform();              // id 99
  static const std::string& cancel();                      // id 100
  static const std::string& android_os_VibrationEffect();  // id 101
  static const std::string& f_0();                         // id 103
  static const std::string& game_core_asm_txt();           // id 104
  static const std::string& GameStart();                   // id 105
  static const std::string& Main();                        // id 106
  static const std::string& AceLastVersionCode();          // id 107
  static const std::string& en();                          // id 108

 private:
  static const std::string& GetString(std::string& value, int id);
  static std::string _cache2;
  static std::string _cache5;
  static std::string _cache6;
  static std::string _cache8;
  static std::string _cache10;
  static std::string _cache11;
  static std::string _cache14;
  static std::string _cache15;
  static std::string _cache16;
  static std::string _cache18;
  static std::string _cache19;
  static std::string _cache20;
  static std::string _cache21;
  static std::string _cache22;
  static std::string _cache24;
  static std::string _cache25;
  static std::string _cache26;
  static std::string _cache27;
  static std::string _cache28;
  static std::string _cache29;
  static std::string _cache30;
  static std::string _cache31;
  static std::string _cache32;
  static std::string _cache33;
  static std::string _cache34;
  static std::string _cache35;
  static std::string _cache36;
  static std::string _cache37;
  static std::string _cache38;
  static std::string _cache39;
  static std::string _cache40;
  static std::string _cache41;
  static std::string _cache42;
  static std::string _cache44;
  static std::string _cache45;
  static std::string _cache46;
  static std::string _cache47;
  static std::string _cache49;
  static std::string _cache50;
  static std::string _cache51;
  static std::string _cache52;
  static std::string _cache53;
  static std::string _cache54;
  static std::string _cache55;
  static std::string _cache56;
  static std::string _cache57;
  static std::string _cache58;
  static std::string _cache59;
  static std::string _cache60;
  static std::string _cache61;
  static std::string _cache62;
  static std::string _cache63;
  static std::string _cache64;
  static std::string _cache65;
  static std::string _cache66;
  static std::string _cache67;
  static std::string _cache68;
  static std::string _cache69;
  static std::string _cache70;
  static std::string _cache71;
  static std::string _cache72;
  static std::string _cache73;
  static std::string _cache74;
  static std::string _cache75;
  static std::string _cache76;
  static std::string _cache77;
  static std::string _cache78;
  static std::string _cache79;
  static std::string _cache80;
  static std::string _cache81;
  static std::string _cache82;
  static std::string _cache83;
  static std::string _cache84;
  static std::string _cache85;
  static std::string _cache86;
  static std::string _cache87;
  static std::string _cache88;
  static std::string _cache89;
  static std::string _cache90;
  static std::string _cache91;
  static std::string _cache92;
  static std::string _cache94;
  static std::string _cache95;
  static std::string _cache96;
  static std::string _cache97;
  static std::string _cache98;
  static std::string _cache99;
  static std::string _cache100;
  static std::string _cache101;
  static std::string _cache103;
  static std::string _cache104;
  static std::string _cache105;
  static std::string _cache106;
  static std::string _cache107;
  static std::string _cache108;
};

}  // namespace QuillmereMain
