// StringTk: the agent's static text helpers: numbers to and from text, list
// joining, splitting, small edits, time and network texts (StringTk.cc),
// number and format validators (StringTkValidators.cc), and Base64, URI
// escapes, MD5, hex dumps and random texts (StringTkEncoders.cc).
//
// Texts are byte strings with no assumed encoding. Conversions never fail: a
// text that holds no number reads as 0 (or false, or the empty text); callers
// that need strictness check the text first with the matching validator.
// Containers filled by a function are owned by the caller, passed by pointer,
// appended to and never cleared.
//
// Threading: every function is reentrant and keeps no shared mutable state.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "common/toolkit/Result.h"

class StringTk {
 public:
  StringTk() = delete;

  // Numbers and flags to text ("%d", "%u", "%X", ...; no padding unless named).
  static std::string IntToStr(int value);
  static std::string UIntToStr(unsigned int value);
  static std::string UIntToHexStr(unsigned int value);  // upper case, no prefix
  static std::string UInt16ToHexStr(uint16_t value);
  static std::string Int64ToStr(int64_t value);
  static std::string UInt64ToStr(uint64_t value);
  static std::string UInt64ToHexStr(uint64_t value);
  // Always 20 digits, zero-padded, so the texts sort like the numbers.
  static std::string UInt64ToSortStr(uint64_t value);
  // Three decimals; a rendering longer than 31 characters is cut to 31.
  static std::string DoubleToStr(double value);
  static std::string DoubleToStr(double value, int precision);
  static std::string BoolToStr(bool value);
  // Binary size with a unit name: "512B", "1.5KiB", "10KiB".
  static std::string UInt64ToHumanStrDecimal(uint64_t value);

  // Text to numbers. Leading white space is skipped, reading stops at the
  // first character that is not part of the number, nothing reads as 0.
  // StrToInt keeps the low 32 bits of the 64-bit value; StrToInt64 clamps to
  // the 64-bit limits. The unsigned 32-bit forms read a 64-bit unsigned number
  // (the largest value on overflow; a minus sign negates modulo 2^64) and keep
  // its low 32 bits, so "-1" reads as 4294967295.
  static int StrToInt(const std::string& text);
  static int64_t StrToInt64(const std::string& text);
  static unsigned int StrToUInt(const std::string& text);
  static unsigned int StrHexToUInt(const std::string& text);  // either case, optional 0x
  static unsigned int StrOctalToUInt(const std::string& text);
  static uint64_t StrToUInt64(const std::string& text);
  // True for exactly "1" or, ignoring case, "y", "on", "yes", "true".
  static bool StrToBool(const std::string& text);

  // Lists joined with "," (no trailing separator; empty list gives "").
  static std::string UInt16VecToStr(const std::vector<uint16_t>* values);
  static std::string UInt16ListToStr(const std::list<uint16_t>* values);
  static std::string UInt8VecToStr(const std::vector<uint8_t>* values);
  static std::string StrVecToStr(const std::vector<std::string>* values);

  // Appends the pieces of `text` between `delimiter`s to `out`, each trimmed
  // first when `trim` is set; empty pieces are never appended.
  static void explodeEx(const std::string& text, char delimiter, bool trim, std::list<std::string>* out);
  static void explodeEx(const std::string& text, char delimiter, bool trim, std::vector<std::string>* out);
  static void explode(const std::string& text, char delimiter, std::list<std::string>* out);
  static void explode(const std::string& text, char delimiter, std::vector<std::string>* out);
  // Joins with `delimiter` between elements. With `trim`, elements are
  // trimmed and those left empty are dropped; without, empty ones show as
  // adjacent delimiters.
  static std::string implode(char delimiter, const std::list<std::string>& list, bool trim);
  // Appends one number per non-empty ","-piece (read as StrToUInt, low 16 bits).
  static void StrToUInt16Vec(const std::string& text, std::vector<uint16_t>* out);
  // Splits at the first "."; without one, all of `text` goes to `left`.
  static void SplitStringByDot(const std::string& text, std::string& left, std::string& right);

  // Copy without leading and trailing space, tab, line feed, carriage return.
  static std::string trim(const std::string& text);
  // In place: removes one pair of enclosing double quotes, if present.
  static void Strip(std::string& text);
  // In place: erases the first occurrence of `needle`, if any.
  static void FindAndErase(std::string& text, const std::string& needle);
  // Without leading "0"s; "0" when nothing remains (also for "").
  static std::string RemoveLeadingZeros(const std::string& text);
  // As RemoveLeadingZeros, except that "" stays "".
  static std::string RemoveExtraZero(const std::string& text);
  // Every "," preceded by a backslash; nothing else is escaped.
  static std::string EscapeComma(const std::string& text);
  static int StrCaseCmp(const std::string& a, const std::string& b);
  // Not empty and ASCII digits only.
  static bool IsDigital(std::string_view text);
  // A time of day "HH:MM": two pieces between ':' (empty pieces dropped, as
  // explode does), each two ASCII digits, the hour 00 to 23 and the minute
  // 00 to 59.
  static bool IsTimeOfDay(const std::string& text);

  // Local time as "%b%d %X" followed by ".%03lu" of `milliseconds`.
  static std::string TimeToStr(int64_t seconds, uint64_t milliseconds);
  // A monotonic-clock time point printed as TimeToStr prints wall-clock time.
  static std::string MonoTimeToStr(int64_t seconds, int64_t nanoseconds);
  // The same with the two clock readings given (the real default reads them).
  static std::string MonoTimeToStrAt(int64_t seconds, int64_t nanoseconds, const timespec& real_now,
                                     const timespec& mono_now);
  // "D days, H hours, M minutes, S seconds".
  static std::string TimespanToStr(int64_t seconds);

  static std::string IPV6ToStr(const in6_addr& address);
  // False for a null pointer.
  static bool IsValidIpv4(const char* text);
  static bool IsValidIpv6(const char* text);
  // IPv4 a.b.c.d: a + b*256 + c*65536 + d*16777216. IPv6: (w3 * 255 + w4 + 1)
  // mod 2^32 of its third and fourth big-endian 32-bit words. Otherwise -1.
  static int64_t IpStrToInt64(const std::string& text);
  // The text after the first "://"; "" when there is none.
  static std::string UrlToIp(const std::string& text);

  // Number validators: digits only (no blanks anywhere), compared as digit
  // texts against the type's extreme value.
  static bool IsValidUint8(const std::string& text);
  static bool IsValidUint16(const std::string& text);
  static bool IsValidUint32(const std::string& text);
  static bool IsValidUint64(const std::string& text);
  // Optional "+" or "-", then digits; leading zeros after the sign ignored.
  static bool IsValidInt16(const std::string& text);
  // Optional "-", then at most 19 digits counted as written.
  static bool IsValidInt64(const std::string& text);
  static bool IsValidInt32(const std::string& text);
  // Digits only whose value (leading zeros ignored) fits T.
  template <typename T>
  static bool IsValidNonnegativeNum(std::string text);
  // A decimal number without exponent: optional sign, a non-empty integer
  // part up to 9007199254740991, optional "." and at most 15 fraction digits.
  static bool IsValidDouble(const std::string& text);

  struct Uint32Verdict {
    uint32_t number = 0;
    std::string message;  // "" on success
    bool ok = false;
  };
  // "Not a valid uint32" or "Out of range [min,max]" on failure (number 0).
  static Uint32Verdict ToUint32(const std::string& text, uint32_t min, uint32_t max);

  // Exactly one of "1", "y", "on", "yes", "true", "0", "n", "off", "no",
  // "false" (case-sensitive).
  static bool IsValidBool(const std::string& text);
  // Well-formed UTF-8: no overlong forms, no surrogates, nothing above
  // U+10FFFF, no cut-off sequence. The empty text is valid.
  static bool IsValidUTF8(const std::string& text);
  // Three or four octal digits.
  static bool IsValidPermission(const std::string& text);

  // Standard Base64 (no line breaks), padded with "=" to a multiple of four.
  static std::string Base64Encode(std::string bytes);
  static std::string Base64EncodeWithoutPadding(std::string bytes);
  // Trailing "=" are padding; an inner "=" counts as six zero bits. Fails
  // with LormErr_InvalidArgument on a character outside the alphabet or a
  // text whose last character cannot complete a byte.
  static Result<std::string> Base64Decode(std::string text);
  // Percent-encoding: bytes of [!'()*+,-.0-9A-Za-z_~] stay, others become
  // "%" and two upper-case hexadecimal digits.
  static std::string URIEncode(const std::string& text);
  // "+" becomes a blank, then each "%" with two upper-case hexadecimal digits
  // becomes its byte; a decoded "%" starts no new escape, and escapes with
  // lower-case digits ("%2f") stay as they are.
  static std::string URIDecode(const std::string& text);
  // Replaces `out` with the MD5 digest of the bytes in 32 lower-case digits.
  static void GetMD5(std::string& out, const void* data, size_t length);
  // Up to 32 groups "%02x%02x " of the first 64 bytes, each pair printed
  // second byte first; an odd last byte is not printed; "" for null.
  static std::string HexDumpBuffer(const void* data, size_t length);
  // Appends `count` characters of [0-9A-Za-z] drawn from a generator seeded
  // by the current microseconds (not for secrets).
  static void GenRandomAlphaDigitalStr(std::string& out, int count);
};

template <typename T>
bool StringTk::IsValidNonnegativeNum(std::string text) {
  static const std::string kLimit = std::to_string(std::numeric_limits<T>::max());
  if (!IsDigital(text)) return false;
  std::string digits = RemoveExtraZero(text);
  if (digits.size() != kLimit.size()) return digits.size() < kLimit.size();
  return digits <= kLimit;
}
