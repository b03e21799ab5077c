// SHA-256 and HMAC-SHA-256 over byte strings, the two primitives of request
// signing, and the MD5 text that part uploads carry.
//
// The digests are OpenSSL's EVP implementations, fetched from the default
// provider once for the process: the fastest code the machine's OpenSSL has
// for them (SHA-256 through the CPU's SHA instructions where it has them),
// without the name lookup that a digest named on every call costs. HMAC is
// computed over the fetched SHA-256.
//
// Threading: pure functions, callable from any thread.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

namespace aws {

// The fetched digests, for callers that feed an EVP_MD_CTX piece by piece;
// never null (the built-in one when the fetch failed).
const EVP_MD* Sha256Digest();
const EVP_MD* Md5Digest();

// The SHA-256 digest of `data` in lower-case hex (64 characters).
std::string Sha256Hex(std::string_view data);
// The raw 32-byte HMAC-SHA-256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);
// Lower-case hex of raw bytes.
std::string HexEncode(std::string_view bytes);
// The Base64 text of the MD5 digest of `data`: a part's Content-MD5.
std::string Md5Base64(std::string_view data);

}  // namespace aws
