#include "engine/game_object.h"

#include <algorithm>

#include "engine/player.h"

namespace engine {

Component::Component() = default;
Component::~Component() = default;

Handle<GameObject> Component::gameObject() const {
  return Handle<GameObject>(owner_.lock());
}

Handle<Coroutine> Component::StartCoroutine(Task task) {
  auto coroutine = std::make_shared<Coroutine>(task.release());
  Player& player = Player::Current();
  // Registered before the first step, so code in that step runs with the coroutine already known
  // to the player.
  player.AddCoroutine(coroutine, this);
  coroutine->RunFirstStep(player.frameCount());
  return Handle<Coroutine>(coroutine);
}

Handle<GameObject> Transform::parent() const {
  return Handle<GameObject>(parent_.lock());
}

void Transform::SetParent(const Handle<GameObject>& parent) {
  // Needs an object already owned by a shared pointer, so this cannot be called from a GameObject
  // constructor. Holding self also keeps the object alive while it changes lists.
  auto self = owner_.shared_from_this();
  if (auto old = parent_.lock()) {
    auto& siblings = old->transform_.children_;
    // Setting the same parent again therefore moves the object to the end of its siblings.
    std::erase_if(siblings, [&](const auto& child) { return child.lock() == self; });
  } else if (Player::HasCurrent()) {
    Player::Current().RemoveRoot(&owner_);
  }
  if (parent) {
    parent_ = parent.shared();
    parent->transform_.children_.push_back(self);
  } else {
    parent_.reset();
    if (Player::HasCurrent()) Player::Current().AddRoot(self);
  }
}

Handle<GameObject> Transform::GetChild(int index) const {
  // An index in range can still answer an empty handle, when the weak link has expired, so callers
  // test each child.
  if (index < 0 || index >= childCount()) return {};
  return Handle<GameObject>(children_[static_cast<std::size_t>(index)].lock());
}

GameObject::GameObject(std::string name) : Object(std::move(name)), transform_(*this) {}
GameObject::~GameObject() = default;

Handle<GameObject> GameObject::Create(std::string name) {
  auto object = std::make_shared<GameObject>(std::move(name));
  Player::Current().AddRoot(object);
  return Handle<GameObject>(object);
}

namespace {
Handle<GameObject> FindIn(const std::shared_ptr<GameObject>& object, const std::string& name) {
  // A destroyed object hides its whole subtree. The search is depth first, so a deep child of the
  // first root wins over a second root of the same name.
  if (object->IsDestroyed()) return {};
  if (object->name() == name) return Handle<GameObject>(object);
  const Transform& transform = object->transform();
  for (int i = 0; i < transform.childCount(); ++i) {
    Handle<GameObject> child = transform.GetChild(i);
    if (!child) continue;
    if (auto found = FindIn(child.shared(), name)) return found;
  }
  return {};
}
}  // namespace

Handle<GameObject> GameObject::Find(const std::string& name) {
  for (const auto& root : Player::Current().roots()) {
    if (auto found = FindIn(root, name)) return found;
  }
  return {};
}

void GameObject::Attach(const std::shared_ptr<Component>& component) {
  // Owner and list entry are set before Awake, so Awake can already use gameObject() and find the
  // component through GetComponent.
  component->owner_ = weak_from_this();
  components_.push_back(component);
  component->Awake();
  if (Player::HasCurrent()) Player::Current().ScheduleStart(component);
}

void Destroy(const Handle<Object>& object) {
  if (!object) return;
  Player::Current().ScheduleDestroy(object.shared());
}

namespace {
void DestroyNow(const std::shared_ptr<Object>& object) {
  if (object->IsDestroyed()) return;
  if (auto game_object = std::dynamic_pointer_cast<GameObject>(object)) {
    Transform& transform = game_object->transform();
    // The children are copied out first, because destroying each one detaches it and so edits the
    // list being read.
    std::vector<std::shared_ptr<GameObject>> children;
    for (int i = 0; i < transform.childCount(); ++i) {
      if (auto child = transform.GetChild(i)) children.push_back(child.shared());
    }
    for (const auto& child : children) DestroyNow(child);
    for (const auto& component : game_object->components()) DestroyNow(component);
    // Detaching makes the object a root for a moment; the RemoveRoot that follows takes it off
    // that list again. Marking comes last, so gameObject() still answers while the components get
    // OnDestroy.
    if (transform.parent()) transform.SetParent(nullptr);
    if (Player::HasCurrent()) Player::Current().RemoveRoot(game_object.get());
    game_object->MarkDestroyed();
    return;
  }
  if (auto component = std::dynamic_pointer_cast<Component>(object)) {
    struct Notifier : Component {
      static void Notify(Component& c) { static_cast<Notifier&>(c).OnDestroy(); }
    };
    if (Player::HasCurrent()) Player::Current().StopCoroutines(component.get());
    Notifier::Notify(*component);
    component->MarkDestroyed();
    return;
  }
  object->MarkDestroyed();
}
}  // namespace

void DestroyImmediate(const Handle<Object>& object) {
  if (object) DestroyNow(object.shared());
}

namespace detail {
void DestroyNowForPlayer(const std::shared_ptr<Object>& object) {
  DestroyNow(object);
}
}  // namespace detail

void DontDestroyOnLoad(const Handle<GameObject>& object) {
  if (object) object->survives_scene_change_ = true;
}

Handle<GameObject> Instantiate(const Handle<GameObject>& original,
                               const Handle<GameObject>& parent) {
  if (!original) return {};
  // Not made through Create, which would list it as a root at once; SetParent below decides where
  // it belongs.
  auto copy = std::make_shared<GameObject>(original->name());
  Transform& transform = copy->transform();
  transform.localPosition = original->transform().localPosition;
  transform.localRotation = original->transform().localRotation;
  transform.localScale = original->transform().localScale;
  Handle<GameObject> handle(copy);
  // Placed before the components are attached, so a copied component's Awake sees its final parent
  // and position. The children are copied later and are not there yet at that point.
  transform.SetParent(parent);
  for (const auto& component : original->components()) {
    if (component->IsDestroyed()) continue;
    if (auto cloned = component->Clone()) copy->Attach(cloned);
  }
  const Transform& source = original->transform();
  for (int i = 0; i < source.childCount(); ++i) {
    if (auto child = source.GetChild(i)) Instantiate(child, handle);
  }
  return handle;
}

}  // namespace engine
