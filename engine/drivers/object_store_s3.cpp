// The S3 back end of ObjectStore: one libcurl easy transfer per call, signed by libcurl.
#include "engine/object_store_s3.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <array>
#include <cstdio>
#include <mutex>

#include "engine/safe_write.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// The SHA-256 of an empty payload, which signed requests without a body declare.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::uint64_t kListPageBytes = 16u << 20;

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// RFC 3986 percent-encoding as SigV4 canonicalises it; '/' stays when it separates a path.
std::string UriEncode(const std::string& text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The file's MD5 as Content-MD5 wants it (base64), read once before the upload.
std::string Md5Base64OfFile(const fs::path& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    throw ObjectStoreError("cannot start an MD5 digest", false);
  }
  FileReader reader(file, OpenWait::Never);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::size_t got = reader.Read(buffer); got > 0; got = reader.Read(buffer)) {
    EVP_DigestUpdate(context.get(), buffer.data(), got);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::array<unsigned char, 64> encoded{};
  int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded.data()),
                     static_cast<std::size_t>(written));
}

struct Answer {
  long status = 0;
  std::vector<std::uint8_t> body;
  std::string contentLength;
  std::string etag;
  std::string sha256;
};

struct Transfer {
  Answer answer;
  std::uint64_t maxBody = 0;
  bool tooLarge = false;
  std::FILE* upload = nullptr;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (transfer->answer.body.size() + bytes > transfer->maxBody) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->answer.body.insert(transfer->answer.body.end(), data, data + bytes);
  return bytes;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = LowerCase(line.substr(0, colon));
  std::string value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  auto last = value.find_last_not_of(" \t\r\n");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  if (name == "content-length") transfer->answer.contentLength = value;
  if (name == "etag") transfer->answer.etag = value;
  if (name == "x-amz-meta-sha256") transfer->answer.sha256 = LowerCase(value);
  return size * count;
}

std::size_t OnUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t got = std::fread(buffer, 1, size * count, transfer->upload);
  if (got == 0 && std::ferror(transfer->upload)) return CURL_READFUNC_ABORT;
  return got;
}

// The server's error code from an S3 error body ("NoSuchBucket", "SignatureDoesNotMatch").
std::string ErrorCode(const std::vector<std::uint8_t>& body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return {};
  return document.child("Error").child_value("Code");
}

class S3Store final : public ObjectStore {
 public:
  explicit S3Store(S3Location location) : location_(std::move(location)) {
    if (location_.bucket.empty() || location_.endpoint.empty() || location_.region.empty() ||
        location_.accessKeyId.empty() || location_.secretAccessKey.empty()) {
      throw std::invalid_argument(
          "an S3 store needs a bucket, an endpoint, a region and an access key with its secret");
    }
    while (!location_.endpoint.empty() && location_.endpoint.back() == '/') {
      location_.endpoint.pop_back();
    }
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::optional<StoredObject> Head(const std::string& key) override {
    Transfer transfer;
    Perform("HEAD", ObjectUrl(key), {}, transfer, key);
    if (transfer.answer.status == 404) return std::nullopt;
    Check(transfer, key);
    StoredObject object;
    object.size =
        std::stoull(transfer.answer.contentLength.empty() ? "0" : transfer.answer.contentLength);
    object.sha256 = transfer.answer.sha256;
    std::string tag = transfer.answer.etag;
    if (tag.size() == 34 && tag.front() == '"' && tag.back() == '"') {
      object.md5 = LowerCase(tag.substr(1, 32));
    }
    return object;
  }

  void Put(const std::string& key, const fs::path& file, const PutOptions& options) override {
    if (options.sha256.size() != 64) {
      throw std::invalid_argument("an S3 put needs the file's SHA-256");
    }
    std::string md5 = Md5Base64OfFile(file);
    std::unique_ptr<std::FILE, decltype(&std::fclose)> in(std::fopen(file.c_str(), "rb"),
                                                          &std::fclose);
    if (!in) throw ObjectStoreError("cannot open " + file.string(), false);
    Transfer transfer;
    transfer.upload = in.get();
    std::vector<std::string> headers = {"x-amz-content-sha256: " + options.sha256,
                                        "x-amz-meta-sha256: " + options.sha256,
                                        "Content-MD5: " + md5};
    if (!options.contentType.empty()) headers.push_back("Content-Type: " + options.contentType);
    if (!options.cacheControl.empty()) {
      headers.push_back("Cache-Control: " + options.cacheControl);
    }
    Perform("PUT", ObjectUrl(key), headers, transfer, key, fs::file_size(file));
    Check(transfer, key);
  }

  std::optional<std::vector<std::uint8_t>> Get(const std::string& key,
                                               std::uint64_t maxBytes) override {
    Transfer transfer;
    transfer.maxBody = maxBytes;
    Perform("GET", ObjectUrl(key), {}, transfer, key);
    if (transfer.tooLarge) {
      throw ObjectStoreError(Name(key) + " is larger than " + std::to_string(maxBytes) + " bytes",
                             false);
    }
    if (transfer.answer.status == 404) return std::nullopt;
    Check(transfer, key);
    return std::move(transfer.answer.body);
  }

  std::vector<std::string> List() override {
    std::vector<std::string> keys;
    std::string prefix = location_.prefix.empty() ? "" : location_.prefix + "/";
    std::string token;
    for (;;) {
      // SigV4 wants the query's parameters in name order, encoded as sent.
      std::string query;
      if (!token.empty()) query += "continuation-token=" + UriEncode(token, false) + "&";
      query += "list-type=2&prefix=" + UriEncode(prefix, false);
      Transfer transfer;
      transfer.maxBody = kListPageBytes;
      Perform("GET", BucketUrl() + "?" + query, {}, transfer, "");
      Check(transfer, "");
      pugi::xml_document document;
      if (!document.load_buffer(transfer.answer.body.data(), transfer.answer.body.size())) {
        throw ObjectStoreError("the listing of " + Describe() + " is not XML", true);
      }
      pugi::xml_node result = document.child("ListBucketResult");
      for (pugi::xml_node item : result.children("Contents")) {
        std::string name = item.child_value("Key");
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
          keys.push_back(name.substr(prefix.size()));
        }
      }
      if (std::string(result.child_value("IsTruncated")) != "true") break;
      token = result.child_value("NextContinuationToken");
      if (token.empty()) {
        throw ObjectStoreError("the listing of " + Describe() + " is cut off without a token",
                               false);
      }
    }
    return keys;
  }

  void Remove(const std::string& key) override {
    Transfer transfer;
    Perform("DELETE", ObjectUrl(key), {}, transfer, key);
    if (transfer.answer.status == 404) return;
    Check(transfer, key);
  }

  std::string Describe() const override {
    return "s3://" + location_.bucket + (location_.prefix.empty() ? "" : "/" + location_.prefix);
  }

 private:
  std::string BucketUrl() const {
    return location_.endpoint + "/" + UriEncode(location_.bucket, false);
  }
  std::string ObjectUrl(const std::string& key) const {
    std::string full = location_.prefix.empty() ? key : location_.prefix + "/" + key;
    return BucketUrl() + "/" + UriEncode(full, true);
  }
  std::string Name(const std::string& key) const {
    return key.empty() ? Describe() : Describe() + "/" + key;
  }

  void Perform(const std::string& method, const std::string& url, std::vector<std::string> headers,
               Transfer& transfer, const std::string& key,
               std::optional<std::uint64_t> uploadSize = std::nullopt) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) throw ObjectStoreError("cannot start a transfer", true);
    if (!uploadSize) headers.push_back(std::string("x-amz-content-sha256: ") + kEmptySha256);
    if (!location_.sessionToken.empty()) {
      headers.push_back("x-amz-security-token: " + location_.sessionToken);
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list,
                                                                            &curl_slist_free_all);
    std::string signing = "aws:amz:" + location_.region + ":s3";
    std::string credentials = location_.accessKeyId + ":" + location_.secretAccessKey;
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str());
    curl_easy_setopt(handle, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves under 1 KiB/s for a minute is broken and is tried again.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (transfer.maxBody == 0) transfer.maxBody = 1 << 20;  // error bodies only
    if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
      curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &OnUpload);
      curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
      curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*uploadSize));
    } else if (method != "GET") {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_WRITE_ERROR && transfer.tooLarge) return;
    if (result != CURLE_OK) {
      throw ObjectStoreError(method + " " + Name(key) + ": " + curl_easy_strerror(result), true);
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  }

  void Check(const Transfer& transfer, const std::string& key) const {
    long status = transfer.answer.status;
    if (status >= 200 && status < 300) return;
    std::string code = ErrorCode(transfer.answer.body);
    throw ObjectStoreError(Name(key) + ": the server answered " + std::to_string(status) +
                               (code.empty() ? "" : " " + code),
                           status >= 500 || status == 429 || code == "SlowDown");
  }

  S3Location location_;
};

}  // namespace

std::unique_ptr<ObjectStore> MakeS3Store(S3Location location) {
  return std::make_unique<S3Store>(std::move(location));
}

}  // namespace engine
