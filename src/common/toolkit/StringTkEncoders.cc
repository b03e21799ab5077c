// Base64, URI escapes, MD5, hex dumps and random texts of StringTk.
#include <openssl/evp.h>
#include <sys/time.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/toolkit/StringTk.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kNotBase64 = -1;

// Inverts the alphabet at compile time, so the decoder finds a character's six bits with one
// lookup: 'A' gives 0, '/' gives 63, and a byte outside the alphabet gives -1.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  // The braces above fill the table with 0, which is the real value of 'A', so every slot must be
  // set to -1 before the alphabet goes in.
  for (auto& v : values) v = kNotBase64;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  // An "=" before other characters carries six zero bits.
  values['='] = 0;
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

// Bytes marked true pass through URIEncode unchanged. '/' and '%' are not among them, so "a/b"
// becomes "a%2Fb" and a literal '%' becomes "%25".
constexpr std::array<bool, 256> MakeUriUnreserved() {
  std::array<bool, 256> keep{};
  for (int c = '0'; c <= '9'; ++c) keep[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
  for (int c = '*'; c <= '.'; ++c) keep[c] = true;  // * + , - .
  for (char c : {'!', '\'', '(', ')', '_', '~'}) keep[static_cast<unsigned char>(c)] = true;
  return keep;
}
constexpr std::array<bool, 256> kUriUnreserved = MakeUriUnreserved();

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// Only upper-case digits count: lower-case escapes stay as written.
int UpperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs three bytes into 24 bits and emits them as four 6-bit characters, highest bits first. The
// last one or two bytes are handled after the loop: "Ma" gives "TWE=" with padding and "TWE"
// without.
std::string EncodeBase64(const std::string& bytes, bool pad) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, enough for
  // the padded form.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t group = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += kBase64Alphabet[(group >> 6) & 63];
    out += kBase64Alphabet[group & 63];
  }
  size_t rest = n - i;
  if (rest == 0) return out;
  // The absent bytes count as zero bits. One byte left over needs two characters (8 bits in 12),
  // two bytes need three (16 bits in 18), and padding fills the group to four.
  uint32_t group = uint32_t{p[i]} << 16;
  if (rest == 2) group |= uint32_t{p[i + 1]} << 8;
  out += kBase64Alphabet[(group >> 18) & 63];
  out += kBase64Alphabet[(group >> 12) & 63];
  if (rest == 2) out += kBase64Alphabet[(group >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

}  // namespace

std::string StringTk::Base64Encode(std::string bytes) { return EncodeBase64(bytes, true); }
std::string StringTk::Base64EncodeWithoutPadding(std::string bytes) { return EncodeBase64(bytes, false); }

// Shifts six bits per character into an accumulator and emits a byte as soon as eight are waiting.
// Trailing "=" are cut off first, so padded and unpadded texts take the same path.
Result<std::string> StringTk::Base64Decode(std::string text) {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == '=') --length;
  // A remainder of one character carries only six bits, too few for a byte. Remainders of two and
  // three yield one and two bytes.
  if (length % 4 == 1)
    return Result<std::string>::Fail(LormErr_InvalidArgument, "attempt to decode a value not in base64 char set");
  std::string out;
  out.reserve(length / 4 * 3 + 2);
  uint32_t bits = 0;
  int gathered = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = kBase64Values[static_cast<unsigned char>(text[i])];
    if (value == kNotBase64)
      return Result<std::string>::Fail(LormErr_InvalidArgument, "attempt to decode a value not in base64 char set");
    // Bits already emitted are not cleared: they move up and fall off the unsigned 32-bit value,
    // while the mask below picks out the current byte. The count of waiting bits runs 6, 4, 2, 0
    // over each group of four characters.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    gathered += 6;
    if (gathered >= 8) {
      gathered -= 8;
      out += static_cast<char>((bits >> gathered) & 0xFF);
    }
  }
  // After a partial group, two or four waiting bits remain and are dropped whatever they hold.
  return out;
}

std::string StringTk::URIEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed, so a byte such as 0xE9 could index the table with a negative
    // number without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (kUriUnreserved[byte]) {
      out += c;
    } else {
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 15];
    }
  }
  return out;
}

std::string StringTk::URIDecode(const std::string& text) {
  // Blanks first, then one pass of escapes: a decoded byte is never looked
  // at again, so "%2541" gives "%41" and a decoded "%2B" stays a "+".
  std::string out;
  out.reserve(text.size());
  size_t n = text.size();
  // The step depends on what was read: three characters for a complete escape, one for anything
  // else.
  for (size_t i = 0; i < n;) {
    int high = -1;
    int low = -1;
    // Both digits must lie inside the text. A cut-off escape such as "%4" at the end leaves high
    // and low at -1 and is copied as it stands.
    if (text[i] == '%' && i + 2 < n) {
      high = UpperHexValue(text[i + 1]);
      low = UpperHexValue(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
      ++i;
    }
  }
  return out;
}

void StringTk::GetMD5(std::string& out, const void* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  // Clearing first means a failed digest leaves `out` empty instead of holding an old value. The
  // input must therefore not point into `out` itself.
  out.clear();
  if (EVP_Digest(data, length, digest, &digest_length, EVP_md5(), nullptr) != 1) return;
  for (unsigned int i = 0; i < digest_length; ++i) {
    out += kLowerHex[digest[i] >> 4];
    out += kLowerHex[digest[i] & 15];
  }
}

std::string StringTk::HexDumpBuffer(const void* data, size_t length) {
  if (!data) return std::string();
  const auto* p = static_cast<const unsigned char*>(data);
  size_t taken = length < 64 ? length : 64;
  std::string out;
  // Requiring a full pair skips an odd last byte: 5 bytes print two groups.
  for (size_t i = 0; i + 1 < taken; i += 2) {
    char group[8];
    // Bytes 01 02 print as "0201 ", the way a little-endian 16-bit word reads. Four digits, the
    // blank and the terminator take six of the eight characters.
    std::snprintf(group, sizeof(group), "%02x%02x ", p[i + 1], p[i]);
    out += group;
  }
  return out;
}

void StringTk::GenRandomAlphaDigitalStr(std::string& out, int count) {
  static const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // The generator state is this local variable, which keeps the function reentrant. Calls that
  // read the same microsecond value draw the same characters.
  unsigned int seed = static_cast<unsigned int>(now.tv_usec);
  for (int i = 0; i < count; ++i) out += kAlphabet[static_cast<size_t>(::rand_r(&seed)) % kAlphabet.size()];
}
