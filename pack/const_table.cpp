#include "pack/const_table.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "crypto/xxtea.h"
#include "launcher/strings/const_strings.h"

namespace qm::pack {

std::string MakeKeyCandidate(const BuildSettings& settings) {
  std::vector<std::uint8_t> wrapped =
      QuillmereMainTea::Encrypt(settings.mainKey, settings.wrappingKey);
  if (wrapped.size() != 20) throw std::logic_error("a wrapped main key is 20 bytes");
  std::string digits = HexEncode(wrapped);
  return digits.substr(0, 28) + settings.firstMarker + digits.substr(28, 2) +
         settings.secondMarker + digits.substr(30);
}

std::vector<std::uint8_t> MakeConstStringResource(const BuildSettings& settings) {
  std::string json = settings.texts.dump();
  return QuillmereMainTea::Encrypt(json, settings.mainKey);
}

void WriteFileAtomically(const std::filesystem::path& file,
                         const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::path temp = file;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("cannot write " + file.string());
    }
  }
  std::filesystem::rename(temp, file);
}

void WriteLauncherResources(const BuildSettings& settings,
                            const std::filesystem::path& resourcesDir) {
  const std::string& name = qm::ConstFileName();
  WriteFileAtomically(resourcesDir / name, MakeConstStringResource(settings));
  std::string candidate = MakeKeyCandidate(settings);
  WriteFileAtomically(resourcesDir / (name + name),
                      std::vector<std::uint8_t>(candidate.begin(), candidate.end()));
}

}  // namespace qm::pack
