// Engine objects and the handles that refer to them.
//
// Every engine object (scene objects, components, assets, bundles) derives from Object. Code
// holds objects through Handle<T>: shared ownership, and a handle to an object that has been
// destroyed compares equal to nullptr, so "the object is gone" and "there is no object" read the
// same everywhere. Objects are created and destroyed on the main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace engine {

class Object {
 public:
  explicit Object(std::string name = {});
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& name() const { return name_; }
  void name(std::string value) { name_ = std::move(value); }
  bool IsDestroyed() const { return destroyed_; }

  // Marks the object destroyed at once; handles compare equal to nullptr from now on. Scene
  // objects go through engine::Destroy instead, which defers this to the end of the frame.
  void MarkDestroyed();

 protected:
  // Called once when the object is marked destroyed.
  virtual void OnMarkedDestroyed() {}

 private:
  std::string name_;
  bool destroyed_ = false;
};

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}  // NOLINT: a handle converts from nullptr like a pointer
  explicit Handle(std::shared_ptr<T> ptr) : ptr_(std::move(ptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Handle(const Handle<U>& other) : ptr_(other.shared()) {}  // NOLINT: upcast like a pointer

  // True while the handle refers to an object that has not been destroyed.
  explicit operator bool() const { return ptr_ && !ptr_->IsDestroyed(); }
  T* get() const { return *this ? ptr_.get() : nullptr; }
  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  // The shared pointer itself, also for a destroyed object.
  const std::shared_ptr<T>& shared() const { return ptr_; }
  void reset() { ptr_.reset(); }

  friend bool operator==(const Handle& a, std::nullptr_t) { return !a; }
  template <class U>
  friend bool operator==(const Handle& a, const Handle<U>& b) {
    return a.get() == static_cast<const void*>(b.get());
  }

 private:
  std::shared_ptr<T> ptr_;
};

template <class T, class... Args>
Handle<T> MakeObject(Args&&... args) {
  return Handle<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

// The object as a T when it is one and alive, else an empty handle.
template <class T, class U>
Handle<T> HandleCast(const Handle<U>& handle) {
  if (!handle) return {};
  return Handle<T>(std::dynamic_pointer_cast<T>(handle.shared()));
}

}  // namespace engine
