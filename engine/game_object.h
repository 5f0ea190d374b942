// Scene objects and their components.
//
// A GameObject has a name, a transform (parent, children, local position, rotation and scale)
// and components. AddComponent creates a component and sends its creation notification (Awake)
// at once; the start notification (Start) comes at the beginning of the next frame, before its
// first Update. engine::Destroy defers destruction to the end of the frame; OnDestroy is sent
// then, children go with their parent. Objects marked with DontDestroyOnLoad survive
// Player::LoadScene. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/task.h"

namespace engine {

class GameObject;
class Player;

class Component : public Object {
 public:
  Component();
  ~Component() override;

  // The scene object that holds this component; empty once that object is destroyed.
  Handle<GameObject> gameObject() const;

  // Runs the stepped task until its first suspension and keeps stepping it in later frames while
  // this component lives. The returned handle tells when the task has finished.
  Handle<Coroutine> StartCoroutine(Task task);

  // A copy of this component for Instantiate; components that cannot be copied answer nullptr.
  virtual std::shared_ptr<Component> Clone() const { return nullptr; }

 protected:
  friend class GameObject;
  friend class Player;
  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDestroy() {}

 private:
  std::weak_ptr<GameObject> owner_;
  bool started_ = false;
};

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(owner) {}

  Vector3 localPosition;
  Quaternion localRotation;
  Vector3 localScale{1, 1, 1};

  Handle<GameObject> parent() const;
  // Re-parents the object (nullptr makes it a root); local values are kept.
  void SetParent(const Handle<GameObject>& parent);
  int childCount() const { return static_cast<int>(children_.size()); }
  Handle<GameObject> GetChild(int index) const;

 private:
  friend class GameObject;
  GameObject& owner_;
  std::weak_ptr<GameObject> parent_;
  std::vector<std::weak_ptr<GameObject>> children_;
};

class GameObject : public Object, public std::enable_shared_from_this<GameObject> {
 public:
  explicit GameObject(std::string name);
  ~GameObject() override;

  // Creates a root object in the current player's scene.
  static Handle<GameObject> Create(std::string name);
  // The first live root or child object with this name, or nothing.
  static Handle<GameObject> Find(const std::string& name);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  template <class T, class... Args>
  Handle<T> AddComponent(Args&&... args) {
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    Attach(component);
    return Handle<T>(component);
  }

  template <class T>
  Handle<T> GetComponent() const {
    for (const auto& component : components_) {
      if (component->IsDestroyed()) continue;
      if (auto typed = std::dynamic_pointer_cast<T>(component)) return Handle<T>(typed);
    }
    return {};
  }

  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }
  // Adds an already made component (used by Instantiate); sends its creation notification.
  void Attach(const std::shared_ptr<Component>& component);

  bool survivesSceneChange() const { return survives_scene_change_; }

 private:
  friend class Player;
  friend class Transform;
  friend void DontDestroyOnLoad(const Handle<GameObject>&);
  Transform transform_;
  std::vector<std::shared_ptr<Component>> components_;
  bool survives_scene_change_ = false;
};

// Destroys the object (a scene object with its components and children, or a single component)
// at the end of the current frame.
void Destroy(const Handle<Object>& object);
// Destroys at once; for shutdown paths and tests.
void DestroyImmediate(const Handle<Object>& object);
// Marks the object (and so its children) to survive Player::LoadScene.
void DontDestroyOnLoad(const Handle<GameObject>& object);

// A copy of `original` with copies of its copyable components, as a child of `parent` (or a root
// when parent is empty). Local position, rotation and scale are kept.
Handle<GameObject> Instantiate(const Handle<GameObject>& original,
                               const Handle<GameObject>& parent = nullptr);

}  // namespace engine
