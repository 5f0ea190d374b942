#include "strings/start_up_stop.h"

#include <map>
#include <utility>

namespace QuillmereMain {

namespace {

struct Listeners {
  int next = 0;
  std::map<int, StartUpStops::Listener> byId;
};

Listeners& listeners() {
  static Listeners all;
  return all;
}

}  // namespace

int StartUpStops::Listen(Listener listener) {
  auto& all = listeners();
  int id = ++all.next;
  all.byId.emplace(id, std::move(listener));
  return id;
}

void StartUpStops::Unlisten(int id) {
  listeners().byId.erase(id);
}

void StartUpStops::Report(StartUpStopKind kind, const std::string& reason) {
  StartUpStop stop{kind, reason};
  // A listener may remove itself while it is told.
  auto copy = listeners().byId;
  for (const auto& [id, listener] : copy) {
    if (listener) listener(stop);
  }
}

}  // namespace QuillmereMain
