// The number and format validators of StringTk.
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/toolkit/StringTk.h"

namespace {

// Digit texts without leading zeros compare like their values: a shorter
// text is smaller, equal lengths compare byte by byte.
bool DigitsNotAbove(std::string_view digits, std::string_view limit) {
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Digits only, compared without their leading zeros (all zeros count as "0").
bool IsValidUnsigned(std::string_view text, std::string_view limit) {
  // This also rejects the empty text, so a npos below can only mean that all digits are zeros.
  if (!StringTk::IsDigital(text)) return false;
  size_t first = text.find_first_not_of('0');
  // The npos test must come first, because substr throws for a start beyond the end. "000255" is
  // compared as "255" and passes against "255"; "0256" is compared as "256" and fails.
  return first == std::string_view::npos || DigitsNotAbove(text.substr(first), limit);
}

}  // namespace

bool StringTk::IsValidUint8(const std::string& text) { return IsValidUnsigned(text, "255"); }
bool StringTk::IsValidUint16(const std::string& text) { return IsValidUnsigned(text, "65535"); }
bool StringTk::IsValidUint32(const std::string& text) { return IsValidUnsigned(text, "4294967295"); }
bool StringTk::IsValidUint64(const std::string& text) { return IsValidUnsigned(text, "18446744073709551615"); }

// Strips one sign and checks the rest as an unsigned magnitude. The negative side reaches one
// further, so "-32768" passes and "32768" does not; a sign alone leaves an empty text, which is
// refused.
bool StringTk::IsValidInt16(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  return IsValidUnsigned(digits, negative ? "32768" : "32767");
}

bool StringTk::IsValidInt64(const std::string& text) {
  std::string_view digits = text;
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  // Only a minus was removed above, so "+5" fails here, as does "-" alone.
  if (!IsDigital(digits)) return false;
  // Leading zeros count here: 19 digits at most, as written.
  return DigitsNotAbove(digits, negative ? "9223372036854775808" : "9223372036854775807");
}

bool StringTk::IsValidInt32(const std::string& text) {
  if (!IsValidInt64(text)) return false;
  // The check above guarantees plain digits within 64 bits, so strtoll reads the whole text and
  // cannot overflow; no errno or end pointer is needed.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= -2147483648LL && value <= 2147483647LL;
}

bool StringTk::IsValidDouble(const std::string& text) {
  std::string body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.erase(0, 1);
  std::string integer;
  std::string fraction;
  SplitStringByDot(body, integer, fraction);
  // Must precede RemoveLeadingZeros, which turns an empty text into "0" and would let ".5"
  // through. An empty fraction is accepted, so "5." passes.
  if (integer.empty()) return false;
  integer = RemoveLeadingZeros(integer);
  // The split is at the first dot only, so "1.2.3" leaves "2.3" as the fraction and fails the
  // digit test.
  if (!IsDigital(integer) || (!fraction.empty() && !IsDigital(fraction))) return false;
  // The limit is 2^53 - 1; up to there a double holds every integer exactly. The comparison relies
  // on the leading zeros having been removed.
  return DigitsNotAbove(integer, "9007199254740991") && fraction.size() <= 15;
}

StringTk::Uint32Verdict StringTk::ToUint32(const std::string& text, uint32_t min, uint32_t max) {
  if (!IsValidUint32(text)) return {0, "Not a valid uint32", false};
  // StrToUInt keeps only the low 32 bits, so "4294967296" would read as 0. The validator above has
  // to run first to make this value exact.
  uint32_t value = StrToUInt(text);
  // Both bounds are inclusive.
  if (value < min || value > max) return {0, fmt::format("Out of range [{},{}]", min, max), false};
  return {value, std::string(), true};
}

bool StringTk::IsValidBool(const std::string& text) {
  for (const char* word : {"1", "y", "on", "yes", "true", "0", "n", "off", "no", "false"})
    if (text == word) return true;
  return false;
}

bool StringTk::IsValidUTF8(const std::string& text) {
  // Well-formed sequences only: the second byte's range rules out overlong
  // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4); such
  // texts cannot be carried as protobuf strings.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  // Tests the position before reading, so a sequence cut off by the end of the text counts as
  // malformed. Continuation bytes have the top bits 10.
  auto continuation = [&](size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;
      if (lead == 0xF4) second_max = 0x8F;
    } else {
      // What remains is 80 to BF, a continuation without a lead; C0 and C1, which could only start
      // overlong forms; and F5 to FF, which would lie above U+10FFFF.
      return false;
    }
    // The second byte has its own check because its range depends on the lead: E0 80 80 fails
    // since 80 is below A0, and ED A0 80, the surrogate U+D800, fails since A0 is above 9F. Later
    // bytes use the full range.
    if (i + 1 >= n || p[i + 1] < second_min || p[i + 1] > second_max) return false;
    for (size_t k = 2; k < length; ++k)
      if (!continuation(i + k)) return false;
    i += length;
  }
  return true;
}

bool StringTk::IsValidPermission(const std::string& text) {
  if (text.size() != 3 && text.size() != 4) return false;
  for (char c : text)
    if (c < '0' || c > '7') return false;
  return true;
}

bool StringTk::IsTimeOfDay(const std::string& text) {
  std::vector<std::string> parts;
  explode(text, ':', &parts);
  if (parts.size() != 2) return false;
  for (const std::string& part : parts)
    if (part.size() != 2 || !IsDigital(part)) return false;
  // Each piece is known to be two digits here, so both indexes exist and the values lie between 0
  // and 99. "23:59" passes and "24:00" fails on the hour.
  const int hour = (parts[0][0] - '0') * 10 + (parts[0][1] - '0');
  const int minute = (parts[1][0] - '0') * 10 + (parts[1][1] - '0');
  return hour <= 23 && minute <= 59;
}
