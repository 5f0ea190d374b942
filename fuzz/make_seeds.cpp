// Writes seed corpora for the fuzz targets into DIR/<target>/, made with the project's own
// package-building routines so the fuzzers start from well-formed inputs.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "crypto/xxtea.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"

namespace {

void Write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  auto settings = qm::pack::BuildSettings::Default();
  Write(dir / "xxtea_fuzz" / "table", AsText(qm::pack::MakeConstStringResource(settings)));
  Write(dir / "xxtea_fuzz" / "short",
        AsText(QuillmereMainTea::Encrypt(std::string("abc"), std::string("k"))));
  Write(dir / "xxtea_fuzz" / "base64",
        QuillmereMainTea::EncryptToBase64String(std::string("hello"), std::string("k")));
  Write(dir / "const_table_fuzz" / "table", settings.texts.dump());
  Write(dir / "const_table_fuzz" / "candidate", qm::pack::MakeKeyCandidate(settings));
  return 0;
}
