// Starting a Java VM in-process through JNI, for tests and desktop tools.
//
// The VM's library is opened here, on the first start, instead of being linked: a player on a
// device is handed its VM, and every other process would pay for loading and binding that
// library at each launch without ever using it.
#include <dlfcn.h>
#include <jni.h>

#include <mutex>

#include "engine/java_bridge.h"

namespace engine {

namespace {

using CreateJavaVmFunction = jint (*)(JavaVM**, void**, void*);

// JNI_CreateJavaVM of the VM library the build found, or of one on the loader's path.
CreateJavaVmFunction CreateJavaVm() {
  std::string reasons;
  for (const char* library : {QM_JVM_LIBRARY, "libjvm.so"}) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      reasons += std::string("; ") + (reason != nullptr ? reason : library);
      continue;
    }
    void* symbol = ::dlsym(handle, "JNI_CreateJavaVM");
    if (symbol != nullptr) return reinterpret_cast<CreateJavaVmFunction>(symbol);
    reasons += std::string("; ") + library + " has no JNI_CreateJavaVM";
  }
  throw JavaError("Java bridge: no Java VM library" + reasons);
}

}  // namespace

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
  jint status = CreateJavaVm()(&vm, &env, &args);
  if (status != JNI_OK) {
    throw JavaError("Java bridge: the Java VM did not start (code " + std::to_string(status) + ")");
  }
  started = vm;
  return started;
}

}  // namespace engine
