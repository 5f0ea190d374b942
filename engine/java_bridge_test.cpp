#include "engine/java_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/player.h"
#include "testsupport/java_vm.h"
#include "testsupport/temp_dir.h"

namespace {

void* Vm(const std::vector<std::string>& properties = {}) {
  return qmtest::TestJavaVm(properties);
}

TEST(JavaBridge, ReadsStaticFieldsAndCallsMethods) {
  void* vm = Vm({"-Dqmtest.versionCode=317"});
  engine::JavaClass activity_class(vm, "com/quillmere/player/QuillmerePlayerActivity");
  auto activity = activity_class.GetStatic("currentActivity");
  ASSERT_TRUE(activity);
  auto descriptor = activity->CallString("toString");
  ASSERT_TRUE(descriptor);
  EXPECT_NE(descriptor->find("com.quillmere.test.TestBridge"), std::string::npos);

  engine::JavaClass bridge_class(vm, "com.quillmere.test.TestBridge");  // dotted names work
  auto bridge = bridge_class.GetStatic("instance");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->CallInt("getInt", {std::string("versionCode"), 0, std::string()}), 317);
  // The accented letter is one Java character but two UTF-8 bytes, so a length or encoding slip in
  // either direction would change the result.
  EXPECT_EQ(bridge->CallString("getString", {std::string("k\xc3\xa9y"), 3, std::string("a")}),
            "k\xc3\xa9y:3:a");  // UTF-8 both ways
  EXPECT_EQ(bridge->CallString("getString", {std::string("testConfig"), 0, std::string()}), "");
  EXPECT_EQ(bridge->CallString("echo", {std::string("ab"), true}), "AB");
  EXPECT_EQ(bridge->CallInt("callCount"), 3);
}

TEST(JavaBridge, NullAnswersAreNothing) {
  void* vm = Vm({"-Dqmtest.descriptor=<none>", "-Dqmtest.testConfig=<none>"});
  engine::JavaClass activity_class(vm, "com/quillmere/player/QuillmerePlayerActivity");
  // A Java null result arrives as nullopt; it is an answer and not an error.
  EXPECT_EQ(activity_class.GetStatic("currentActivity")->CallString("toString"), std::nullopt);
  engine::JavaClass bridge_class(vm, "com/quillmere/test/TestBridge");
  auto bridge = bridge_class.GetStatic("instance");
  EXPECT_EQ(bridge->CallString("getString", {std::string("testConfig"), 0, std::string()}),
            std::nullopt);
}

TEST(JavaBridge, MissingMembersAndJavaExceptionsThrow) {
  void* vm = Vm();
  EXPECT_THROW(engine::JavaClass(vm, "com/quillmere/NoSuchClass"), engine::JavaError);
  engine::JavaClass bridge_class(vm, "com/quillmere/test/TestBridge");
  EXPECT_THROW(bridge_class.GetStatic("noSuchField"), engine::JavaError);
  EXPECT_TRUE(bridge_class.GetStatic("lastKey"));  // a field of any object type reads
  auto bridge = bridge_class.GetStatic("instance");
  // This call and the next fail while the method is being looked up, so neither reaches Java.
  EXPECT_THROW(bridge->CallString("noSuchMethod"), engine::JavaError);
  EXPECT_THROW(bridge->CallInt("getString", {std::string("x"), 0, std::string()}),
               engine::JavaError);  // wrong result type is a different signature
  // A try block instead of EXPECT_THROW, because the message must also carry the Java exception's
  // own text.
  try {
    bridge->CallString("getString", {std::string("throw"), 0, std::string()});
    FAIL() << "the Java exception was lost";
  } catch (const engine::JavaError& error) {
    EXPECT_NE(std::string(error.what()).find("asked to throw"), std::string::npos) << error.what();
  }
  // The bridge still works after a Java exception.
  EXPECT_EQ(bridge->CallInt("callCount"), 1);
}

TEST(JavaBridge, DisposedObjectsRefuseCalls) {
  void* vm = Vm();
  engine::JavaClass bridge_class(vm, "com/quillmere/test/TestBridge");
  auto bridge = bridge_class.GetStatic("instance");
  // Releasing clears the reference, and the later call is refused on that before the reference is
  // used.
  bridge->Dispose();
  EXPECT_TRUE(bridge->IsDisposed());
  EXPECT_THROW(bridge->CallInt("callCount"), engine::JavaError);
  bridge->Dispose();  // a second release does nothing
}

TEST(JavaBridge, DesktopPlayerHasNoBridge) {
  qmtest::TempDir dir;
  // These settings name no Java VM, and the JavaClass constructor without a VM argument takes it
  // from the current player. The directory is declared first so that it outlives the player.
  engine::Player player(
      engine::PlayerSettings{.packagePath = dir.path(), .persistentDataPath = dir / "data"});
  EXPECT_THROW(engine::JavaClass("com/quillmere/test/TestBridge"), engine::JavaError);
}

}  // namespace
