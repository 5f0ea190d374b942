// Starting a Java VM in-process through JNI, for tests and desktop tools.
//
// The VM's library is opened here, on the first start, instead of being linked: a player on a
// device is handed its VM, and every other process would pay for loading and binding that
// library at each launch without ever using it.
#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "engine/java_bridge.h"

namespace engine {

namespace {

using CreateJavaVmFunction = jint (*)(JavaVM**, void**, void*);

// Where a JVM library may be, in order: the QM_JVM_LIBRARY setting (a file), the JDK that
// JAVA_HOME names, the one whose `java` is on the path, each JDK of the system's JVM folder, and
// last whatever the loader finds by name. Nothing of the build machine is kept in the library.
std::vector<std::string> JvmCandidates() {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  const fs::path in_jdk = fs::path("lib") / "server" / "libjvm.so";
  std::error_code error;
  if (const char* file = std::getenv("QM_JVM_LIBRARY"); file != nullptr && *file != '\0') {
    candidates.emplace_back(file);
  }
  if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
    candidates.push_back((fs::path(home) / in_jdk).string());
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::string_view dir = rest.substr(0, rest.find(':'));
      rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
      fs::path java = fs::path(dir) / "java";
      if (dir.empty() || !fs::exists(java, error)) continue;
      // bin/java of a JDK, reached through the system's alternatives links.
      fs::path real = fs::canonical(java, error);
      if (!error) candidates.push_back((real.parent_path().parent_path() / in_jdk).string());
      break;
    }
  }
  std::vector<std::string> system;
  for (const auto& jdk : fs::directory_iterator("/usr/lib/jvm", error)) {
    if (fs::exists(jdk.path() / in_jdk, error)) system.push_back((jdk.path() / in_jdk).string());
  }
  std::sort(system.begin(), system.end());
  candidates.insert(candidates.end(), system.begin(), system.end());
  candidates.emplace_back("libjvm.so");
  return candidates;
}

// JNI_CreateJavaVM of the first candidate library that loads.
CreateJavaVmFunction CreateJavaVm() {
  std::string reasons;
  for (const std::string& library : JvmCandidates()) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* reason = ::dlerror();
      reasons += "; " + (reason != nullptr ? std::string(reason) : library);
      continue;
    }
    void* symbol = ::dlsym(handle, "JNI_CreateJavaVM");
    if (symbol != nullptr) return reinterpret_cast<CreateJavaVmFunction>(symbol);
    reasons += "; " + library + " has no JNI_CreateJavaVM";
  }
  throw JavaError("Java bridge: no Java VM library (set QM_JVM_LIBRARY or JAVA_HOME)" + reasons);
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
