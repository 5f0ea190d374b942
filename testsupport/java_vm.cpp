#include "testsupport/java_vm.h"

#include <stdexcept>

#include "engine/java_bridge.h"
#include "testsupport/build_paths.h"

namespace qmtest {

void* TestJavaVm(const std::vector<std::string>& properties) {
  void* vm = engine::StartJavaVm((BinaryDir() / "java" / "quillmere-test.jar").string());
  engine::JavaClass state(vm, "com/quillmere/test/TestState");
  state.CallStaticObject("reset", "java/lang/String");
  for (const std::string& property : properties) {
    auto equals = property.find('=');
    if (property.rfind("-D", 0) != 0 || equals == std::string::npos) {
      throw std::invalid_argument("a running Java VM takes only -Dname=value, not " + property);
    }
    state.CallStaticObject("setProperty", "java/lang/String",
                           {property.substr(2, equals - 2), property.substr(equals + 1)});
  }
  return vm;
}

}  // namespace qmtest
