// The Java bridge: class handles, static-field reads and instance-method calls into the Java
// layer of an Android application, through the player's Java VM (PlayerSettings::javaVm).
//
// On the desktop there is no VM: making a JavaClass then throws JavaError. Every failure on
// the Java side (class, field or method not found, a Java exception) throws JavaError with the
// Java exception's text. Objects are held through global references until Dispose or
// destruction. Calls are made on the calling thread, which is attached to the VM on first use;
// the system calls the bridge from the main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace engine {

class JavaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JavaObject;

// An object argument with the class name its parameter is declared with ("java/lang/Object").
struct JavaObjectArg {
  std::shared_ptr<JavaObject> object;
  std::string declaredClass;
};

// One argument of a call; its type decides the method signature that is looked up: a text is a
// java.lang.String, the integers are int and long, a bool is boolean.
using JavaArg = std::variant<std::string, std::int32_t, std::int64_t, bool, JavaObjectArg>;
using JavaArgs = std::vector<JavaArg>;

// A reference to a Java object.
class JavaObject {
 public:
  // Takes a new global reference of `ref` (a jobject) in `vm` (a JavaVM*).
  JavaObject(void* vm, void* ref);
  ~JavaObject();
  JavaObject(const JavaObject&) = delete;
  JavaObject& operator=(const JavaObject&) = delete;

  // Instance-method calls; the result type completes the signature. A null string answers
  // nothing; a null object answers nullptr.
  std::optional<std::string> CallString(const std::string& method, const JavaArgs& args = {});
  std::int32_t CallInt(const std::string& method, const JavaArgs& args = {});
  void CallVoid(const std::string& method, const JavaArgs& args = {});
  std::shared_ptr<JavaObject> CallObject(const std::string& method, const std::string& resultClass,
                                         const JavaArgs& args = {});

  // Releases the reference; later calls throw JavaError.
  void Dispose();
  bool IsDisposed() const { return ref_ == nullptr; }
  void* ref() const { return ref_; }

 private:
  void* vm_;
  void* ref_;
};

// A handle to a Java class, found by its name ("com/example/Name" or "com.example.Name").
class JavaClass {
 public:
  // Uses the current player's VM; throws JavaError when there is none or the class is missing.
  explicit JavaClass(const std::string& className);
  JavaClass(void* vm, const std::string& className);
  ~JavaClass();
  JavaClass(const JavaClass&) = delete;
  JavaClass& operator=(const JavaClass&) = delete;

  const std::string& name() const { return name_; }
  // The value of the public static field, whatever its declared type; nullptr for null.
  std::shared_ptr<JavaObject> GetStatic(const std::string& field);
  std::shared_ptr<JavaObject> CallStaticObject(const std::string& method,
                                               const std::string& resultClass,
                                               const JavaArgs& args = {});

 private:
  void* vm_;
  void* class_ref_;
  std::string name_;
};

// Starts a Java VM in this process (one per process; later calls answer the same VM) with the
// given class path and -D or -X options. Answers the JavaVM* for PlayerSettings::javaVm. For
// tests and desktop tools; on a device the application's VM is handed to the player.
void* StartJavaVm(const std::string& classPath, const std::vector<std::string>& options = {});

}  // namespace engine
