// ConfigMainConst: the parsed constant-string table. Positive ids live in `names`, negative ids
// (log tags and messages) in `loges`. A map may be missing when the table's JSON sets it to null.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace QuillmereMain {

struct ConfigMainConst {
  using Texts = std::unordered_map<std::int32_t, std::string>;
  std::optional<Texts> names = Texts{};
  std::optional<Texts> loges = Texts{};

  // Parses the table's JSON: one object whose members "names" and "loges" map decimal ids to
  // texts. Throws qm::FormatError with a clear message for anything else.
  static ConfigMainConst FromJson(std::string_view json);
  // Reads the constant-string resource: the XXTEA ciphertext, under `key`, of the table's JSON
  // in UTF-8. Throws qm::FormatError when it does not decrypt or its JSON is not a table.
  static ConfigMainConst FromResource(std::span<const std::uint8_t> resource,
                                      std::span<const std::uint8_t> key);
};

}  // namespace QuillmereMain
