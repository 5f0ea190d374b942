#include "pack/const_table.h"

#include <stdexcept>

#include "crypto/xxtea.h"
#include "engine/safe_write.h"
#include "strings/const_strings.h"

namespace qm::pack {

std::string MakeKeyCandidate(const BuildSettings& settings) {
  std::vector<std::uint8_t> wrapped =
      QuillmereMainTea::Encrypt(settings.mainKey, settings.wrappingKey);
  if (wrapped.size() != 20) throw std::logic_error("a wrapped main key is 20 bytes");
  std::string digits = HexEncode(wrapped);
  // The 40 digits are cut into 28, 2 and 10, with a marker after each of the first two pieces. The
  // markers therefore sit at indexes 28 and 31 of the 42 characters.
  return digits.substr(0, 28) + settings.firstMarker + digits.substr(28, 2) +
         settings.secondMarker + digits.substr(30);
}

std::vector<std::uint8_t> MakeConstStringResource(const BuildSettings& settings) {
  std::string json = settings.texts.dump();
  return QuillmereMainTea::Encrypt(json, settings.mainKey);
}

void WriteLauncherResources(const BuildSettings& settings,
                            const std::filesystem::path& resourcesDir) {
  const std::string& name = qm::ConstFileName();
  std::filesystem::create_directories(resourcesDir);
  engine::SafeWriteFile(resourcesDir / name, MakeConstStringResource(settings));
  std::string candidate = MakeKeyCandidate(settings);
  engine::SafeWriteFile(resourcesDir / (name + name),
                        std::vector<std::uint8_t>(candidate.begin(), candidate.end()));
}

}  // namespace qm::pack
