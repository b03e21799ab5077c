// PlainCurl: the plain libcurl loop the S3 benchmarks measure their client
// against: requests on kept handles, unsigned (s3rver takes anonymous
// requests) or signed by libcurl's own SigV4 signer, bodies read from
// memory or a file range and answers written to a buffer, a file or a
// string, the SHA-256 a signed body carries, and the part loops of a
// multipart upload and a ranged download on a number of threads, signed or
// not, the download made durable with one fsync at its end when asked.
//
// Threading: one handle per thread; the part loops run their own threads.
#pragma once

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>

// Signing by libcurl's own SigV4 signer (CURLOPT_AWS_SIGV4), for a loop
// whose requests must cost the store what a signed client's do: the store
// checks every signature.
struct PlainSigning {
  // "access:secret".
  std::string user_password;
  // CURLOPT_AWS_SIGV4's "provider1:provider2:region:service".
  std::string provider = "aws:amz:us-east-1:s3";
};

struct PlainExchange {
  // Unsigned when null.
  const PlainSigning* signing = nullptr;
  // The hex SHA-256 of the body, sent as x-amz-content-sha256 and signed
  // (a signed client hashes its bodies over plain HTTP, and the store asks
  // for the header); empty: the empty body's hash.
  std::string content_sha256;
  // The request body: `memory`, or `length` bytes of `fd` from `offset`.
  const std::string* memory = nullptr;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t sent = 0;
  // The answer body: to `out_fd` from `out_offset`, into buffer[0,
  // capacity), or else into `answer`.
  int out_fd = -1;
  uint64_t out_offset = 0;
  char* buffer = nullptr;
  size_t capacity = 0;
  std::string answer;
  uint64_t received = 0;
  std::string etag;
  // libcurl's microseconds from the request's start to the answer's first
  // byte and to its end.
  int64_t first_byte_us = 0;
  int64_t total_us = 0;
};

namespace plain_curl_detail {

inline size_t Read(char* out, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<PlainExchange*>(user);
  size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, exchange->length - exchange->sent));
  if (exchange->memory) {
    std::copy_n(exchange->memory->data() + exchange->sent, want, out);
  } else {
    ssize_t got = pread(exchange->fd, out, want, static_cast<off_t>(exchange->offset + exchange->sent));
    if (got < 0) return CURL_READFUNC_ABORT;
    want = static_cast<size_t>(got);
  }
  exchange->sent += want;
  return want;
}

inline size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<PlainExchange*>(user);
  size_t bytes = size * count;
  if (exchange->out_fd >= 0) {
    if (pwrite(exchange->out_fd, data, bytes, static_cast<off_t>(exchange->out_offset + exchange->received)) !=
        static_cast<ssize_t>(bytes))
      return 0;
  } else if (exchange->buffer) {
    if (exchange->received + bytes > exchange->capacity) return 0;
    std::copy_n(data, bytes, exchange->buffer + exchange->received);
  } else {
    exchange->answer.append(data, bytes);
  }
  exchange->received += bytes;
  return bytes;
}

inline size_t Header(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
    std::string value = line.substr(5);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    static_cast<PlainExchange*>(user)->etag = value;
  }
  return size * count;
}


inline std::string HexOf(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0xF];
  }
  return hex;
}

}  // namespace plain_curl_detail

// The lower-case hex SHA-256 of `size` bytes at `data`.
inline std::string PlainSha256Hex(const char* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  return plain_curl_detail::HexOf(digest, length);
}

// The lower-case hex SHA-256 of `length` bytes of `fd` from `offset`, read
// in pieces of 1 MiB (a large body is not held in memory); empty when the
// file ends early or cannot be read.
inline std::string PlainSha256HexOfFile(int fd, uint64_t offset, uint64_t length) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> piece(1 << 20);
  bool ok = true;
  for (uint64_t done = 0; ok && done < length;) {
    ssize_t got = pread(fd, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), length - done)),
                        static_cast<off_t>(offset + done));
    ok = got > 0;
    if (ok) EVP_DigestUpdate(context, piece.data(), static_cast<size_t>(got));
    done += ok ? static_cast<uint64_t>(got) : 0;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return ok ? plain_curl_detail::HexOf(digest, size) : std::string();
}

// One request ("GET", "HEAD", "PUT", "POST") on a kept handle, signed when
// the exchange says so; true on a 2xx answer.
inline bool PlainRequest(CURL* curl, const std::string& method, const std::string& url, PlainExchange& exchange,
                         const std::string& range = "") {
  curl_easy_reset(curl);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  const std::string range_header = "Range: " + range;
  if (!range.empty()) headers = curl_slist_append(headers, range_header.c_str());
  static constexpr char kEmptyBodySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string hash_header =
      "x-amz-content-sha256: " + (exchange.content_sha256.empty() ? kEmptyBodySha256 : exchange.content_sha256);
  if (exchange.signing) {
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, exchange.signing->provider.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, exchange.signing->user_password.c_str());
    headers = curl_slist_append(headers, hash_header.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.length));
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.length));
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, plain_curl_detail::Read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, plain_curl_detail::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, plain_curl_detail::Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t first_byte_us = 0;
  curl_off_t total_us = 0;
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us);
  exchange.first_byte_us = static_cast<int64_t>(first_byte_us);
  exchange.total_us = static_cast<int64_t>(total_us);
  curl_slist_free_all(headers);
  return code == CURLE_OK && status >= 200 && status < 300;
}

// Runs `part(curl, index)` for indices 0 to `parts` - 1 on `threads`
// threads, each with a handle of its own; false when any part failed.
template <typename PartFn>
bool ForEachPart(size_t parts, size_t threads, PartFn part) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      CURL* curl = curl_easy_init();
      for (size_t index; ok && (index = next++) < parts;)
        if (!part(curl, index)) ok = false;
      curl_easy_cleanup(curl);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return ok;
}

inline std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  size_t begin = text.find(open);
  if (begin == std::string::npos) return "";
  begin += open.size();
  return text.substr(begin, text.find(close, begin) - begin);
}

// Uploads `size` bytes of `file` to `url` (an object's URL) in parts of
// `part_size` on `threads` threads: one CreateMultipartUpload, the parts,
// the completion. Signed, every request carries its body's hash: a part is
// read into memory once, hashed and sent from there.
inline bool PlainMultipartUpload(const std::string& url, const std::string& file, uint64_t size, uint64_t part_size,
                                 size_t threads, const PlainSigning* signing = nullptr) {
  CURL* curl = curl_easy_init();
  PlainExchange create;
  create.signing = signing;
  bool ok = PlainRequest(curl, "POST", url + "?uploads", create);
  const std::string upload_id = Between(create.answer, "<UploadId>", "</UploadId>");
  const size_t parts = static_cast<size_t>((size + part_size - 1) / part_size);
  std::vector<std::string> etags(parts);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ok = ok && !upload_id.empty() && ForEachPart(parts, threads, [&](CURL* part_curl, size_t index) {
         PlainExchange put;
         put.signing = signing;
         put.offset = index * part_size;
         put.length = std::min(part_size, size - put.offset);
         std::string bytes;
         if (signing) {
           bytes.resize(put.length);
           if (pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(put.offset)) !=
               static_cast<ssize_t>(bytes.size()))
             return false;
           put.memory = &bytes;
           put.content_sha256 = PlainSha256Hex(bytes.data(), bytes.size());
         } else {
           put.fd = fd;
         }
         std::string query = "?partNumber=" + std::to_string(index + 1) + "&uploadId=" + upload_id;
         if (!PlainRequest(part_curl, "PUT", url + query, put)) return false;
         etags[index] = put.etag;
         return true;
       });
  close(fd);
  std::string xml = "<CompleteMultipartUpload>";
  for (size_t i = 0; i < parts; ++i)
    xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] + "</ETag></Part>";
  xml += "</CompleteMultipartUpload>";
  PlainExchange complete;
  complete.signing = signing;
  complete.memory = &xml;
  complete.length = xml.size();
  if (signing) complete.content_sha256 = PlainSha256Hex(xml.data(), xml.size());
  ok = ok && PlainRequest(curl, "POST", url + "?uploadId=" + upload_id, complete) &&
       complete.answer.find("<Error>") == std::string::npos;
  curl_easy_cleanup(curl);
  return ok;
}

// Downloads `size` bytes of the object at `url` into `file` in ranged GETs
// of `part_size` on `threads` threads, signed or not; with `sync` the file
// is made durable by one fsync once every part is in.
inline bool PlainRangedDownload(const std::string& url, const std::string& file, uint64_t size, uint64_t part_size,
                                size_t threads, const PlainSigning* signing = nullptr, bool sync = false) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const size_t parts = static_cast<size_t>((size + part_size - 1) / part_size);
  bool ok = ForEachPart(parts, threads, [&](CURL* curl, size_t index) {
    PlainExchange get;
    get.signing = signing;
    get.out_fd = fd;
    get.out_offset = index * part_size;
    const uint64_t length = std::min(part_size, size - get.out_offset);
    const std::string range =
        "bytes=" + std::to_string(get.out_offset) + "-" + std::to_string(get.out_offset + length - 1);
    return PlainRequest(curl, "GET", url, get, range) && get.received == length;
  });
  if (ok && sync) ok = fsync(fd) == 0;
  close(fd);
  return ok;
}
