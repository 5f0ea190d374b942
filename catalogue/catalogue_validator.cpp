#include "catalogue/catalogue_validator.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/hex.h"
#include "engine/safe_write.h"
#include "keyed/md5_helper.h"

namespace QuillmereMain::AceHotFix {

namespace fs = std::filesystem;

namespace {

// The catalogue file's size and digest, or nothing when it cannot be read.
std::optional<std::pair<std::uint64_t, std::string>> Fingerprint(const fs::path& catalogue) {
  std::ifstream in(catalogue, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return std::make_pair(static_cast<std::uint64_t>(bytes.size()),
                        engine::HexText(qm::Md5Digest(bytes)));
}

}  // namespace

fs::path CatalogueValidator::PathFor(const fs::path& catalogue) {
  fs::path path = catalogue;
  path += ".validator";
  return path;
}

std::optional<CatalogueValidator> CatalogueValidator::Load(const fs::path& catalogue) {
  fs::path path = PathFor(catalogue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  CatalogueValidator record;
  try {
    auto json = nlohmann::json::parse(in);
    record.url = json.at("url").get<std::string>();
    record.entityTag = json.at("etag").get<std::string>();
    record.lastModified = json.at("lastModified").get<std::string>();
    record.catalogueSize = json.at("size").get<std::uint64_t>();
    record.catalogueMd5 = json.at("md5").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    Drop(catalogue);
    return std::nullopt;
  }
  auto fingerprint = Fingerprint(catalogue);
  if (!fingerprint || fingerprint->first != record.catalogueSize ||
      fingerprint->second != record.catalogueMd5) {
    Drop(catalogue);
    return std::nullopt;
  }
  return record;
}

void CatalogueValidator::Save(const fs::path& catalogue, const std::string& url,
                              const std::string& entityTag, const std::string& lastModified) {
  if (entityTag.empty() && lastModified.empty()) {
    Drop(catalogue);
    return;
  }
  auto fingerprint = Fingerprint(catalogue);
  if (!fingerprint) {
    throw fs::filesystem_error("cannot read the catalogue", catalogue,
                               std::make_error_code(std::errc::io_error));
  }
  nlohmann::json json = {{"url", url},
                         {"etag", entityTag},
                         {"lastModified", lastModified},
                         {"size", fingerprint->first},
                         {"md5", fingerprint->second}};
  std::string text = json.dump();
  engine::SafeWriteFile(PathFor(catalogue),
                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void CatalogueValidator::Drop(const fs::path& catalogue) {
  std::error_code ignored;
  fs::remove(PathFor(catalogue), ignored);
}

}  // namespace QuillmereMain::AceHotFix
