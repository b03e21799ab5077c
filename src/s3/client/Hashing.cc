#include "s3/client/Hashing.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "common/toolkit/StringTk.h"

namespace aws {

namespace {

// SHA-256 works on 64-byte blocks; an HMAC key is padded or hashed to one.
constexpr size_t kSha256Block = 64;
constexpr size_t kSha256Size = 32;

// The digest named `name`, fetched once; `built_in` when the fetch fails.
// The fetched object is kept for the life of the process.
const EVP_MD* Fetched(const char* name, const EVP_MD* built_in) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : built_in;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// One digest context per thread, reused for every digest it computes.
EVP_MD_CTX* ThreadContext() {
  thread_local DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return context.get();
}

// The digest of the concatenation of `first` and `second` into `out`
// (EVP_MAX_MD_SIZE bytes); its length.
unsigned int Digest(const EVP_MD* md, std::string_view first, std::string_view second, unsigned char* out) {
  EVP_MD_CTX* context = ThreadContext();
  unsigned int length = 0;
  if (context && EVP_DigestInit_ex(context, md, nullptr) == 1 &&
      EVP_DigestUpdate(context, first.data(), first.size()) == 1 &&
      EVP_DigestUpdate(context, second.data(), second.size()) == 1 && EVP_DigestFinal_ex(context, out, &length) == 1)
    return length;
  // Without a context (out of memory) the one-shot form still answers.
  size_t joined_length = first.size() + second.size();
  std::unique_ptr<char[]> joined(new char[joined_length + 1]);
  if (!first.empty()) std::memcpy(joined.get(), first.data(), first.size());
  if (!second.empty()) std::memcpy(joined.get() + first.size(), second.data(), second.size());
  EVP_Digest(joined.get(), joined_length, out, &length, md, nullptr);
  return length;
}

std::string_view Bytes(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace

const EVP_MD* Sha256Digest() {
  static const EVP_MD* const md = Fetched("SHA256", EVP_sha256());
  return md;
}

const EVP_MD* Md5Digest() {
  static const EVP_MD* const md = Fetched("MD5", EVP_md5());
  return md;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kHex[c >> 4];
    out[2 * i + 1] = kHex[c & 0xF];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  // The payload hash of every request without a body (GET, HEAD, DELETE).
  if (data.empty()) return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = Digest(Sha256Digest(), data, {}, digest);
  return HexEncode(Bytes(digest, length));
}

// RFC 2104: H((K ^ opad) || H((K ^ ipad) || data)), K the key padded with
// zeros to one block (a longer key is hashed first).
std::string HmacSha256(std::string_view key, std::string_view data) {
  const EVP_MD* md = Sha256Digest();
  unsigned char block[kSha256Block] = {0};
  if (key.size() > kSha256Block) {
    unsigned char hashed[EVP_MAX_MD_SIZE];
    Digest(md, key, {}, hashed);
    std::memcpy(block, hashed, kSha256Size);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char pad[kSha256Block];
  for (size_t i = 0; i < kSha256Block; ++i) pad[i] = block[i] ^ 0x36;
  unsigned char inner[EVP_MAX_MD_SIZE];
  unsigned int inner_length = Digest(md, Bytes(pad, sizeof pad), data, inner);
  for (size_t i = 0; i < kSha256Block; ++i) pad[i] = block[i] ^ 0x5c;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = Digest(md, Bytes(pad, sizeof pad), Bytes(inner, inner_length), mac);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

std::string Md5Base64(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = Digest(Md5Digest(), data, {}, digest);
  return StringTk::Base64Encode(std::string(reinterpret_cast<const char*>(digest), length));
}

}  // namespace aws
