// The ZIP back end of the bundle container, on libzip.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "engine/bundle_container.h"
#include "engine/path_text.h"

namespace engine {

namespace {

std::string ErrorText(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

class ZipContainer : public BundleContainer {
 public:
  ZipContainer(zip_t* archive, std::vector<std::uint8_t> bytes, std::uint64_t archiveSize)
      : archive_(archive), bytes_(std::move(bytes)), archive_size_(archiveSize) {}
  ~ZipContainer() override { zip_discard(archive_); }
  ZipContainer(const ZipContainer&) = delete;
  ZipContainer& operator=(const ZipContainer&) = delete;

  std::optional<std::vector<std::uint8_t>> Read(const std::string& name) override {
    auto entry = Open(name);
    if (!entry) return std::nullopt;
    // The size comes from the archive and may lie, so memory grows only with the bytes that
    // actually arrive, a piece at a time. Up front it takes at most a few times the archive's
    // own size, which covers stored entries and ordinary compression ratios, so a large entry
    // is not copied again and again as its buffer grows, while a header that claims more can
    // reserve no more than the archive itself justifies.
    constexpr std::uint64_t kReserveRatio = 4;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(
        std::min<zip_uint64_t>(entry->size, kReserveRatio * archive_size_)));
    while (bytes.size() < entry->size) {
      std::size_t at = bytes.size();
      std::size_t piece = PieceAt(*entry, at);
      bytes.resize(at + piece);
      ReadPiece(*entry, bytes.data() + at, piece);
    }
    CheckEnd(*entry);
    return bytes;
  }

  bool ReadInPieces(const std::string& name,
                    const std::function<void(std::span<const std::uint8_t>)>& piece) override {
    auto entry = Open(name);
    if (!entry) return false;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(
        std::min<zip_uint64_t>(entry->size, static_cast<zip_uint64_t>(kPiece))));
    std::uint64_t done = 0;
    while (done < entry->size) {
      std::size_t length = PieceAt(*entry, done);
      ReadPiece(*entry, buffer.data(), length);
      done += length;
      piece(std::span<const std::uint8_t>(buffer.data(), length));
    }
    CheckEnd(*entry);
    return true;
  }

 private:
  // Pieces are small enough to stay in the cache between the inflate and what reads them.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  struct OpenEntry {
    std::string name;
    zip_file_t* file;
    zip_uint64_t size;
    ~OpenEntry() { zip_fclose(file); }
  };

  static std::size_t PieceAt(const OpenEntry& entry, std::uint64_t at) {
    return static_cast<std::size_t>(std::min<zip_uint64_t>(entry.size - at, kPiece));
  }

  // The entry open for reading, or nothing when there is none; throws BundleError.
  std::unique_ptr<OpenEntry> Open(const std::string& name) {
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
      throw BundleError("bundle entry " + name + ": " + zip_strerror(archive_));
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
      throw BundleError("bundle entry " + name + ": " + zip_strerror(archive_));
    }
    return std::unique_ptr<OpenEntry>(new OpenEntry{name, file, stat.size});
  }

  // Reads exactly `length` bytes.
  static void ReadPiece(OpenEntry& entry, std::uint8_t* into, std::size_t length) {
    zip_int64_t read = zip_fread(entry.file, into, length);
    if (read != static_cast<zip_int64_t>(length)) {
      throw BundleError("bundle entry " + entry.name + ": " +
                        (read < 0 ? std::string(zip_file_strerror(entry.file)) : "short read"));
    }
  }

  // libzip compares the entry's CRC with its bytes only when a read meets the end of the entry,
  // which a read of exactly its size never does: one more read asks for that end.
  static void CheckEnd(OpenEntry& entry) {
    std::uint8_t beyond = 0;
    zip_int64_t read = zip_fread(entry.file, &beyond, 1);
    if (read < 0) {
      throw BundleError("bundle entry " + entry.name + ": " + zip_file_strerror(entry.file));
    }
    if (read > 0) throw BundleError("bundle entry " + entry.name + ": longer than its size");
  }

  zip_t* archive_;
  // The archive of an in-memory bundle reads from these bytes.
  std::vector<std::uint8_t> bytes_;
  // The bytes the archive takes, in memory or on disk: the bound of what a read reserves.
  std::uint64_t archive_size_;
};

}  // namespace

std::unique_ptr<BundleContainer> BundleContainer::OpenFile(const std::filesystem::path& file) {
  int code = 0;
  zip_t* archive = zip_open(PathText(file).c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t zip_error;
    zip_error_init_with_code(&zip_error, code);
    throw BundleError(ErrorText(zip_error));
  }
  std::error_code size_error;
  std::uint64_t size = std::filesystem::file_size(file, size_error);
  return std::make_unique<ZipContainer>(archive, std::vector<std::uint8_t>{},
                                        size_error ? 0 : size);
}

std::unique_ptr<BundleContainer> BundleContainer::OpenBytes(std::vector<std::uint8_t> bytes) {
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zip_error);
  if (source == nullptr) throw BundleError(ErrorText(zip_error));
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &zip_error);
  if (archive == nullptr) {
    zip_source_free(source);
    throw BundleError(ErrorText(zip_error));
  }
  zip_error_fini(&zip_error);
  // Moving the vector keeps its buffer where the source points.
  std::uint64_t size = bytes.size();
  return std::make_unique<ZipContainer>(archive, std::move(bytes), size);
}

namespace {

// Encrypted and already compressed assets (code, ciphertexts, media) are stored as they are, so
// that reading them costs no inflate: a quick deflate of their first bytes tells them apart.
bool LooksIncompressible(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kSample = 64 * 1024;
  if (bytes.size() < 4096) return false;
  uLong sample = static_cast<uLong>(std::min(bytes.size(), kSample));
  std::vector<Bytef> packed(compressBound(sample));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packedSize, bytes.data(), sample, 1) != Z_OK) return false;
  return packedSize * 100 >= sample * 97;
}

}  // namespace

BundleArchiveWriter::BundleArchiveWriter() = default;
BundleArchiveWriter::~BundleArchiveWriter() = default;

void BundleArchiveWriter::Add(const std::string& name, std::vector<std::uint8_t> bytes) {
  for (const auto& entry : entries_) {
    if (entry.name == name) throw std::invalid_argument("bundle entry named twice: " + name);
  }
  entries_.push_back(Entry{name, std::move(bytes)});
}

std::vector<std::uint8_t> BundleArchiveWriter::Finish() {
  zip_error_t zip_error;
  zip_error_init(&zip_error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &zip_error);
  if (target == nullptr) throw BundleError("bundle archive: " + ErrorText(zip_error));
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &zip_error);
  if (archive == nullptr) {
    zip_source_free(target);
    throw BundleError("bundle archive: " + ErrorText(zip_error));
  }
  zip_source_keep(target);
  auto fail = [&](const std::string& what) {
    std::string text = "bundle archive: " + what + ": " + zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(target);
    throw BundleError(text);
  };
  for (const auto& entry : entries_) {
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (data == nullptr) fail(entry.name);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      fail(entry.name);
    }
    if (LooksIncompressible(entry.bytes) &&
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      fail(entry.name);
    }
    // A fixed time stamp (1980-01-01) makes equal contents give equal archives, so unchanged
    // bundles keep their file names from one build to the next.
    if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, (0 << 9) | (1 << 5) | 1,
                             0) != 0) {
      fail(entry.name);
    }
  }
  if (zip_close(archive) != 0) fail("close");
  std::vector<std::uint8_t> bytes;
  if (zip_source_open(target) != 0) {
    zip_source_free(target);
    throw BundleError("bundle archive: cannot read back");
  }
  zip_source_seek(target, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(target);
  zip_source_seek(target, 0, SEEK_SET);
  bytes.resize(static_cast<std::size_t>(size < 0 ? 0 : size));
  zip_int64_t read = bytes.empty() ? 0 : zip_source_read(target, bytes.data(), bytes.size());
  zip_source_close(target);
  zip_source_free(target);
  if (read != static_cast<zip_int64_t>(bytes.size())) {
    throw BundleError("bundle archive: short read back");
  }
  entries_.clear();
  return bytes;
}

}  // namespace engine
