#include "engine/file_copy.h"

#include <algorithm>

#include "engine/hex.h"

namespace engine {

std::string FileCopy::TooLarge(const std::filesystem::path& file) const {
  return "the copy of " + file.string() + " is larger than the " + std::to_string(*limit_) +
         " bytes expected; it was cut off there";
}

std::filesystem::path LocalPathOfFileUrl(const std::string& url) {
  const std::string prefix = "file:///";
  if (url.rfind(prefix, 0) != 0) return {};
  std::string path = "/";
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    char c = url[i];
    if (c == '?' || c == '#') return {};  // left to the general path, which knows these forms
    if (c == '%') {
      int high = i + 2 < url.size() ? HexDigitValue(url[i + 1]) : -1;
      int low = i + 2 < url.size() ? HexDigitValue(url[i + 2]) : -1;
      if (high < 0 || low < 0) return {};
      c = static_cast<char>(high * 16 + low);
      if (c == '\0') return {};
      i += 2;
    }
    path.push_back(c);
  }
  return path;
}

FileCopy::FileCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::filesystem::path& temporary, std::shared_ptr<FileBackend> files,
                   DigestKinds digests, std::optional<std::uint64_t> limit)
    : limit_(limit) {
  try {
    // A copy runs on a transfer lane, which a FIFO's open would stall.
    reader_ = std::make_unique<FileReader>(source, OpenWait::Never);
  } catch (const NotARegularFile&) {
    source_failed_ = true;
    error_ = "cannot read " + source.string() + ": it is not a regular file";
    return;
  } catch (const std::filesystem::filesystem_error& failure) {
    source_failed_ = true;
    error_ = "cannot open " + source.string() + ": " + failure.code().message();
    return;
  }
  if (limit_ && reader_->size() > *limit_) {
    error_ = TooLarge(source);
    return;
  }
  try {
    writer_ =
        std::make_unique<SafeFileWriter>(destination, temporary, false, std::move(files), digests);
  } catch (const FileWriteError& failure) {
    error_ = failure.what();
    return;
  }
  if (!writer_->CloneFrom(source)) return;
  try {
    // What is checked is what landed: the clone, read back, not the source it came from.
    reader_ = std::make_unique<FileReader>(writer_->temporary(), OpenWait::Never);
    cloned_ = true;
  } catch (const std::filesystem::filesystem_error& failure) {
    error_ = "cannot read back the clone of " + source.string() + ": " + failure.code().message();
  }
}

std::uint64_t FileCopy::Step(std::uint64_t maxBytes) {
  if (!ok() || finished_) return 0;
  // Each piece is read once into a buffer that stays in the core's cache while it is hashed and
  // written: that measured as fast as a kernel copy plus hashing a mapping of the source.
  if (buffer_.empty()) buffer_.resize(1u << 20);
  std::uint64_t copied = 0;
  while (copied < maxBytes) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), maxBytes - copied));
    std::size_t got = 0;
    try {
      got = reader_->Read({buffer_.data(), want});
    } catch (const std::filesystem::filesystem_error& failure) {
      source_failed_ = true;
      error_ = "cannot read the source of " + writer_->destination().string() + ": " +
               failure.code().message();
      return copied;
    }
    if (got == 0) {
      finished_ = true;
      return copied;
    }
    // The source may have grown since it was opened.
    if (limit_ && copied_ + got > *limit_) {
      error_ = TooLarge(writer_->destination());
      return copied;
    }
    copied_ += got;
    if (cloned_) {
      writer_->Count({buffer_.data(), got});
      copied += got;
      continue;
    }
    try {
      writer_->Append({buffer_.data(), got});
    } catch (const FileWriteError& failure) {
      error_ = failure.what();
      return copied;
    }
    copied += got;
  }
  return copied;
}

}  // namespace engine
