// Starting a Java VM in-process through JNI, for tests and desktop tools.
#include <jni.h>

#include <mutex>

#include "engine/java_bridge.h"

namespace engine {

void* StartJavaVm(const std::string& classPath, const std::vector<std::string>& options) {
  static std::mutex mutex;
  static JavaVM* started = nullptr;
  std::lock_guard lock(mutex);
  if (started != nullptr) return started;

  std::vector<std::string> texts;
  texts.push_back("-Djava.class.path=" + classPath);
  texts.insert(texts.end(), options.begin(), options.end());
  std::vector<JavaVMOption> vm_options(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    vm_options[i].optionString = texts[i].data();
    vm_options[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(vm_options.size());
  args.options = vm_options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  void* env = nullptr;
  jint status = JNI_CreateJavaVM(&vm, &env, &args);
  if (status != JNI_OK) {
    throw JavaError("Java bridge: the Java VM did not start (code " + std::to_string(status) + ")");
  }
  started = vm;
  return started;
}

}  // namespace engine
