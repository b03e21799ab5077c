// SHA-256 and HMAC-SHA-256 over byte strings, the two primitives of request
// signing, and the MD5 text that part uploads carry.
//
// Threading: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace aws {

// The SHA-256 digest of `data` in lower-case hex (64 characters).
std::string Sha256Hex(std::string_view data);
// The raw 32-byte HMAC-SHA-256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);
// Lower-case hex of raw bytes.
std::string HexEncode(std::string_view bytes);
// The Base64 text of the MD5 digest of `data`: a part's Content-MD5.
std::string Md5Base64(std::string_view data);

}  // namespace aws
