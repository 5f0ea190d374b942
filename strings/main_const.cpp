// MainConst's caches: one text per id of the table, each filled by its first non-empty read.
#include "strings/main_const.h"

#include <array>

#include "engine/process_state.h"
#include "strings/const_strings.h"

namespace QuillmereMain {

namespace {

std::string BuildProductIdKey() {
  const char letters[] = {'p', 'r', 'o', 'd', 'u', 'c', 't', 'I', 'd'};
  return std::string(letters, sizeof(letters));
}

// Indexed by id; the ids without a property keep an unused empty slot.
std::array<std::string, 109> caches;

}  // namespace

std::string MainConst::productId = BuildProductIdKey();
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = engine::OnProcessReset([] {
  for (auto& text : caches) text.clear();
  MainConst::productId = BuildProductIdKey();
});

const std::string& MainConst::Cached(int id) {
  std::string& value = caches.at(static_cast<std::size_t>(id));
  if (value.empty()) value = qm::GetString(id);
  return value;
}

}  // namespace QuillmereMain
