// The JNI back end of the Java bridge.
#include <jni.h>

#include <algorithm>

#include "engine/java_bridge.h"
#include "engine/player.h"

namespace engine {

namespace {

JNIEnv* EnvFor(void* vm) {
  if (vm == nullptr) throw JavaError("Java bridge: this player has no Java VM");
  auto* java_vm = static_cast<JavaVM*>(vm);
  void* env = nullptr;
  jint status = java_vm->GetEnv(&env, JNI_VERSION_1_8);
  if (status == JNI_EDETACHED) {
    status = java_vm->AttachCurrentThread(&env, nullptr);
  }
  if (status != JNI_OK || env == nullptr) {
    throw JavaError("Java bridge: the thread cannot attach to the Java VM");
  }
  return static_cast<JNIEnv*>(env);
}

// Local references made inside one bridge call, deleted when it returns.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env) : env_(env) {
    if (env_->PushLocalFrame(32) != JNI_OK) throw JavaError("Java bridge: out of local references");
  }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

std::string ToUtf8(JNIEnv* env, jstring text) {
  // Java's own UTF-8 form of a string, through String.getBytes("UTF-8").
  jclass string_class = env->GetObjectClass(text);
  jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = env->NewStringUTF("UTF-8");
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(text, get_bytes, charset));
  if (env->ExceptionCheck() || bytes == nullptr) {
    env->ExceptionClear();
    return {};
  }
  jsize length = env->GetArrayLength(bytes);
  std::string out(static_cast<std::size_t>(length), '\0');
  env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(out.data()));
  return out;
}

jstring FromUtf8(JNIEnv* env, const std::string& text) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(text.size()));
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()),
                          reinterpret_cast<const jbyte*>(text.data()));
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID make = env->GetMethodID(string_class, "<init>", "([BLjava/lang/String;)V");
  jstring charset = env->NewStringUTF("UTF-8");
  return static_cast<jstring>(env->NewObject(string_class, make, bytes, charset));
}

// Throws JavaError with the pending Java exception's text, if one is pending.
void ThrowIfPending(JNIEnv* env, const std::string& what) {
  if (!env->ExceptionCheck()) return;
  jthrowable error = env->ExceptionOccurred();
  env->ExceptionClear();
  std::string text = "unknown Java exception";
  if (error != nullptr) {
    jclass throwable = env->GetObjectClass(error);
    jmethodID to_string = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
    auto message = static_cast<jstring>(env->CallObjectMethod(error, to_string));
    if (!env->ExceptionCheck() && message != nullptr) text = ToUtf8(env, message);
    env->ExceptionClear();
  }
  throw JavaError("Java bridge: " + what + ": " + text);
}

std::string SlashName(std::string name) {
  std::replace(name.begin(), name.end(), '.', '/');
  return name;
}

std::string Signature(const JavaArgs& args, const std::string& result) {
  std::string signature = "(";
  for (const auto& arg : args) {
    if (std::holds_alternative<std::string>(arg)) {
      signature += "Ljava/lang/String;";
    } else if (std::holds_alternative<std::int32_t>(arg)) {
      signature += "I";
    } else if (std::holds_alternative<std::int64_t>(arg)) {
      signature += "J";
    } else if (std::holds_alternative<bool>(arg)) {
      signature += "Z";
    } else {
      signature += "L" + SlashName(std::get<JavaObjectArg>(arg).declaredClass) + ";";
    }
  }
  return signature + ")" + result;
}

std::vector<jvalue> Values(JNIEnv* env, const JavaArgs& args) {
  std::vector<jvalue> values(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const JavaArg& arg = args[i];
    if (const auto* text = std::get_if<std::string>(&arg)) {
      values[i].l = FromUtf8(env, *text);
    } else if (const auto* number = std::get_if<std::int32_t>(&arg)) {
      values[i].i = *number;
    } else if (const auto* wide = std::get_if<std::int64_t>(&arg)) {
      values[i].j = *wide;
    } else if (const auto* flag = std::get_if<bool>(&arg)) {
      values[i].z = *flag ? JNI_TRUE : JNI_FALSE;
    } else {
      const auto& object = std::get<JavaObjectArg>(arg).object;
      values[i].l = object ? static_cast<jobject>(object->ref()) : nullptr;
    }
    ThrowIfPending(env, "argument");
  }
  return values;
}

std::string ObjectType(const std::string& className) {
  return "L" + SlashName(className) + ";";
}

std::shared_ptr<JavaObject> Wrap(void* vm, jobject object) {
  if (object == nullptr) return nullptr;
  return std::make_shared<JavaObject>(vm, object);
}

}  // namespace

JavaObject::JavaObject(void* vm, void* ref) : vm_(vm), ref_(nullptr) {
  JNIEnv* env = EnvFor(vm_);
  ref_ = env->NewGlobalRef(static_cast<jobject>(ref));
}

JavaObject::~JavaObject() {
  try {
    Dispose();
  } catch (const JavaError&) {
    // A VM that is gone has dropped its references already.
  }
}

void JavaObject::Dispose() {
  if (ref_ == nullptr) return;
  JNIEnv* env = EnvFor(vm_);
  env->DeleteGlobalRef(static_cast<jobject>(ref_));
  ref_ = nullptr;
}

namespace {

// Looks up an instance method of the object's class; throws JavaError when it is missing.
jmethodID InstanceMethod(JNIEnv* env, void* ref, const std::string& method,
                         const std::string& signature) {
  if (ref == nullptr) throw JavaError("Java bridge: the object has been released");
  jclass object_class = env->GetObjectClass(static_cast<jobject>(ref));
  jmethodID id = env->GetMethodID(object_class, method.c_str(), signature.c_str());
  ThrowIfPending(env, "method " + method + signature);
  return id;
}

}  // namespace

std::optional<std::string> JavaObject::CallString(const std::string& method, const JavaArgs& args) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  jmethodID id = InstanceMethod(env, ref_, method, Signature(args, "Ljava/lang/String;"));
  std::vector<jvalue> values = Values(env, args);
  auto result =
      static_cast<jstring>(env->CallObjectMethodA(static_cast<jobject>(ref_), id, values.data()));
  ThrowIfPending(env, method);
  if (result == nullptr) return std::nullopt;
  return ToUtf8(env, result);
}

std::int32_t JavaObject::CallInt(const std::string& method, const JavaArgs& args) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  jmethodID id = InstanceMethod(env, ref_, method, Signature(args, "I"));
  std::vector<jvalue> values = Values(env, args);
  jint result = env->CallIntMethodA(static_cast<jobject>(ref_), id, values.data());
  ThrowIfPending(env, method);
  return result;
}

void JavaObject::CallVoid(const std::string& method, const JavaArgs& args) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  jmethodID id = InstanceMethod(env, ref_, method, Signature(args, "V"));
  std::vector<jvalue> values = Values(env, args);
  env->CallVoidMethodA(static_cast<jobject>(ref_), id, values.data());
  ThrowIfPending(env, method);
}

std::shared_ptr<JavaObject> JavaObject::CallObject(const std::string& method,
                                                   const std::string& resultClass,
                                                   const JavaArgs& args) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  jmethodID id = InstanceMethod(env, ref_, method, Signature(args, ObjectType(resultClass)));
  std::vector<jvalue> values = Values(env, args);
  jobject result = env->CallObjectMethodA(static_cast<jobject>(ref_), id, values.data());
  ThrowIfPending(env, method);
  return Wrap(vm_, result);
}

namespace {
void* CurrentVm() {
  if (!Player::HasCurrent()) throw JavaError("Java bridge: there is no player");
  return Player::Current().settings().javaVm;
}
}  // namespace

JavaClass::JavaClass(const std::string& className) : JavaClass(CurrentVm(), className) {}

JavaClass::JavaClass(void* vm, const std::string& className)
    : vm_(vm), class_ref_(nullptr), name_(className) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  jclass found = env->FindClass(SlashName(className).c_str());
  ThrowIfPending(env, "class " + className);
  if (found == nullptr) throw JavaError("Java bridge: class " + className + " not found");
  class_ref_ = env->NewGlobalRef(found);
}

JavaClass::~JavaClass() {
  if (class_ref_ == nullptr) return;
  try {
    EnvFor(vm_)->DeleteGlobalRef(static_cast<jobject>(class_ref_));
  } catch (const JavaError&) {
    // A VM that is gone has dropped its references already.
  }
}

std::shared_ptr<JavaObject> JavaClass::GetStatic(const std::string& field) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  // Reflection reads the field whatever type it is declared with.
  jclass class_class = env->FindClass("java/lang/Class");
  jmethodID get_field =
      env->GetMethodID(class_class, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
  jobject field_object =
      env->CallObjectMethod(static_cast<jobject>(class_ref_), get_field, FromUtf8(env, field));
  ThrowIfPending(env, "static field " + name_ + "." + field);
  jclass field_class = env->FindClass("java/lang/reflect/Field");
  jmethodID get = env->GetMethodID(field_class, "get", "(Ljava/lang/Object;)Ljava/lang/Object;");
  jobject value = env->CallObjectMethod(field_object, get, nullptr);
  ThrowIfPending(env, "static field " + name_ + "." + field);
  return Wrap(vm_, value);
}

std::shared_ptr<JavaObject> JavaClass::CallStaticObject(const std::string& method,
                                                        const std::string& resultClass,
                                                        const JavaArgs& args) {
  JNIEnv* env = EnvFor(vm_);
  LocalFrame frame(env);
  auto class_object = static_cast<jclass>(class_ref_);
  std::string signature = Signature(args, ObjectType(resultClass));
  jmethodID id = env->GetStaticMethodID(class_object, method.c_str(), signature.c_str());
  ThrowIfPending(env, "static method " + method + signature);
  std::vector<jvalue> values = Values(env, args);
  jobject result = env->CallStaticObjectMethodA(class_object, id, values.data());
  ThrowIfPending(env, method);
  return Wrap(vm_, result);
}

}  // namespace engine
