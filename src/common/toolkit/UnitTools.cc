/*
 * Converts sizes and durations between text, byte counts and scaled units. The lenient parsers
 * look up a factor for the last character, read the rest as a number and multiply with saturation;
 * the strict parser compares its input with the reprinted number instead. The printers choose a
 * unit by size, except for the exact one, which takes a unit that divides the value evenly.
 * Nothing is kept between calls, as the static tables are constant.
 */
#include "common/toolkit/UnitTools.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "common/toolkit/StringTk.h"

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// The factor of a size letter of either case, 0 for any other character.
int64_t SizeFactor(char letter) {
  switch (letter) {
    case 'k': case 'K': return int64_t{1} << 10;
    case 'm': case 'M': return int64_t{1} << 20;
    case 'g': case 'G': return int64_t{1} << 30;
    case 't': case 'T': return int64_t{1} << 40;
    case 'p': case 'P': return int64_t{1} << 50;
    case 'e': case 'E': return int64_t{1} << 60;
    default: return 0;
  }
}

// Seconds per unit; 0 means that the character is no unit, which callers test before they use the
// factor.
int64_t DurationFactor(char letter) {
  switch (letter) {
    case 'd': case 'D': return 86400;
    case 'h': case 'H': return 3600;
    case 'm': case 'M': return 60;
    case 's': case 'S': return 1;
    default: return 0;
  }
}

int64_t SaturatingMultiply(int64_t value, int64_t factor) {
  int64_t product = 0;
  // On overflow the sign of the true product picks the limit. "8E" is 8 * 2^60 = 2^63, one more
  // than the largest value, and becomes kInt64Max.
  if (__builtin_mul_overflow(value, factor, &product)) return (value < 0) != (factor < 0) ? kInt64Min : kInt64Max;
  return product;
}

// Truncates toward zero; values beyond the 64-bit range saturate, NaN is 0.
int64_t SaturatingToInt64(double value) {
  if (std::isnan(value)) return 0;
  // The bound is 2^63 itself, because kInt64Max has no exact double. Casting a double outside the
  // 64-bit range would be undefined, so both limits are tested before the cast.
  if (value >= 9223372036854775808.0) return kInt64Max;
  if (value <= -9223372036854775808.0) return kInt64Min;
  return static_cast<int64_t>(value);
}

// Reads "<number><letter>" or "<number>" leniently; `factor_of` names the
// letters.
template <typename FactorOf>
int64_t ReadScaled(const std::string& text, FactorOf factor_of) {
  // One character cannot hold both a number and a letter. This also keeps back() away from an
  // empty string.
  if (text.size() < 2) return StringTk::StrToInt64(text);
  int64_t factor = factor_of(text.back());
  if (factor == 0) return StringTk::StrToInt64(text);
  return SaturatingMultiply(StringTk::StrToInt64(text.substr(0, text.size() - 1)), factor);
}

// The arguments must match the format as for printf; text longer than 63 characters is cut.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

// Divides by 1024 while the value exceeds 1024 and a larger unit name is
// left; `round` keeps one decimal with halves rounded up.
double ScaleDown(double x, const char* const* names, size_t count, std::string* unit, bool round) {
  size_t steps = 0;
  // The comparison is strict, so 1024 bytes stay 1024 "Byte" while 1536 become 1.5 "KiB". The test
  // on `steps` keeps the index inside `names`.
  while (x > 1024 && steps + 1 < count) {
    x /= 1024;
    ++steps;
  }
  *unit = names[steps];
  // With `round`, 1.25 becomes floor(12.5 + 0.5) / 10 = 1.3.
  return round ? std::floor(x * 10 + 0.5) / 10 : x;
}

}  // namespace

int64_t UnitTools::HumanStrToInt64(const std::string& text) { return ReadScaled(text, SizeFactor); }

int64_t UnitTools::TimeHumanStrToInt64(const std::string& text) {
  // "s" needs no scaling: the whole text reads as its number of seconds.
  return ReadScaled(text, [](char letter) { return letter == 's' || letter == 'S' ? 0 : DurationFactor(letter); });
}

bool UnitTools::HumanStrToUInt64Limit(const std::string& text, uint64_t& out, uint64_t limit, bool binary,
                                      bool noByteLetter) {
  if (text.empty()) return false;
  // A letter's position is its exponent: b is 0, k is 1, up to e with 6.
  static const std::string kLetters = "bkmgtpe";
  char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
  size_t exponent = kLetters.find(last);
  if (exponent == 0 && !binary && noByteLetter) exponent = std::string::npos;
  uint64_t number = StringTk::StrToUInt64(text);
  // Written before the checks below, so `out` changes even when the text is refused.
  out = number;
  // Reprinting the number is what makes the parser strict: "007" reads as 7, and "7" does not
  // match the text. With a unit, "10k" must be the digits "10" plus exactly one character.
  std::string digits = StringTk::UInt64ToStr(number);
  if (exponent == std::string::npos) {
    if (text != digits) return false;
  } else if (text.size() != digits.size() + 1 || text.compare(0, digits.size(), digits) != 0) {
    return false;
  }
  if (number > limit) return false;
  if (exponent == std::string::npos) return true;
  uint64_t factor = 1;
  for (size_t i = 0; i < exponent; ++i) factor *= binary ? 1024 : 1000;
  // Dividing the limit avoids an overflow in the product. With a limit of 5000, "5k" passes in
  // base 1000 (5000 / 1000 = 5) but fails in base 1024 (5000 / 1024 = 4).
  if (number > limit / factor) return false;
  out = number * factor;
  return true;
}

int64_t UnitTools::XbyteToByte(double value, const std::string& unit) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // The index gives the power of two: "MiB" is at 1, so 1.5 is scaled by 2^20 to 1572864.
  for (int i = 0; i < 6; ++i)
    if (unit == kUnits[i]) return SaturatingToInt64(std::ldexp(value, 10 * (i + 1)));
  return SaturatingToInt64(value);
}

// Here and in the next four, ldexp multiplies by a power of two, and the fraction of a byte is
// dropped afterwards. 8192 PB would be 2^63 bytes and saturates.
int64_t UnitTools::PBToByte(double value) { return SaturatingToInt64(std::ldexp(value, 50)); }
int64_t UnitTools::TBToByte(double value) { return SaturatingToInt64(std::ldexp(value, 40)); }
int64_t UnitTools::GBToByte(double value) { return SaturatingToInt64(std::ldexp(value, 30)); }
int64_t UnitTools::MBToByte(double value) { return SaturatingToInt64(std::ldexp(value, 20)); }
int64_t UnitTools::KBToByte(double value) { return SaturatingToInt64(std::ldexp(value, 10)); }
double UnitTools::ByteToMB(double value) { return std::ldexp(value, -20); }

// Matching is case-sensitive; NormalizeByteUnits yields the spellings known here.
double UnitTools::ByteUnitToDouble(const std::string& unit) {
  if (unit == "TB") return std::ldexp(1.0, 40);
  if (unit == "GB") return std::ldexp(1.0, 30);
  if (unit == "MB") return std::ldexp(1.0, 20);
  if (unit == "KB") return 1024;
  if (unit == "B") return 1;
  return -1;
}

std::string UnitTools::NormalizeByteUnits(const std::string& unit) {
  if (unit == "B" || unit == "b") return "B";
  if (unit.size() != 2 || (unit[1] != 'B' && unit[1] != 'b')) return std::string();
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0])));
  if (first != 'T' && first != 'G' && first != 'M' && first != 'K') return std::string();
  return std::string(1, first) + "B";
}

bool UnitTools::IsValidHumanStr(std::string text) {
  if (text.empty()) return false;
  // Digits that do not fit a signed 64-bit number are refused rather than
  // read as a clamped or wrapped value.
  if (StringTk::IsDigital(text)) return StringTk::IsValidNonnegativeNum<int64_t>(text);
  int64_t factor = SizeFactor(text.back());
  if (factor == 0) return false;
  std::string number = text.substr(0, text.size() - 1);
  // Dividing the maximum tests the product without computing it: for E the quotient is 7, so "7E"
  // is valid and "8E" is not.
  return StringTk::IsValidNonnegativeNum<int64_t>(number) &&
         StringTk::StrToInt64(number) <= kInt64Max / factor;
}

bool UnitTools::IsValidTimeHumanStr(std::string text) {
  if (text.empty()) return false;
  // A plain number is tried first. One too large for 64 bits falls through, and its last digit
  // then has no factor, so it is refused.
  if (StringTk::IsValidNonnegativeNum<int64_t>(text)) return true;
  int64_t factor = DurationFactor(text.back());
  if (factor == 0) return false;
  std::string number = text.substr(0, text.size() - 1);
  return StringTk::IsValidNonnegativeNum<int64_t>(number) &&
         StringTk::StrToInt64(number) <= kInt64Max / factor;
}

std::string UnitTools::Int64ToHumanStr(int64_t value) {
  static const struct {
    int shift;
    char letter;
  } kLetters[] = {{60, 'E'}, {50, 'P'}, {40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
  // The magnitude as unsigned, so that the most negative value has one.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Runs from the largest unit down and takes the first that divides evenly: 1572864 is no whole
  // number of M and prints as "1536K". Zero is below every unit and prints as "0".
  for (const auto& [shift, letter] : kLetters) {
    uint64_t unit = uint64_t{1} << shift;
    if (magnitude >= unit && magnitude % unit == 0)
      return Format("%lld%c", static_cast<long long>(value / static_cast<int64_t>(unit)), letter);
  }
  return Format("%lld", static_cast<long long>(value));
}

std::string UnitTools::Int64ToHumanStrDecimal(int64_t value, bool binary) {
  static const char* const kBinary[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  static const char* const kDecimal[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  const char* const* names = binary ? kBinary : kDecimal;
  double base = binary ? 1024 : 1000;
  double x = static_cast<double>(value);
  if (x < base) return Format(x >= 10 ? "%.0lf%s" : "%.1lf%s", x, names[0]);
  x /= base;
  int divisions = 1;
  // The limit of 8 divisions matches the last index of the nine names.
  while (x >= base && divisions < 8) {
    x /= base;
    ++divisions;
  }
  // The name is padded to three columns, so two-letter decimal units line up with the binary ones.
  return Format(x >= 10 ? "%.0lf%-3s" : "%.1lf%-3s", x, names[divisions]);
}

std::string UnitTools::UInt64ToHumanStr(uint64_t value, bool binary) {
  static const char* const kBinary[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  static const char* const kDecimal[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  const char* const* names = binary ? kBinary : kDecimal;
  double base = binary ? 1024 : 1000;
  double x = static_cast<double>(value);
  int level = 0;
  // The unit is chosen on the rounded text, so 1023.96 ("1024.0") moves up.
  std::string text = Format("%.1f", x);
  // strtoull stops at the decimal point and so compares the rounded whole part with the base.
  while (std::strtoull(text.c_str(), nullptr, 10) >= base && level < 6) {
    x /= base;
    ++level;
    text = Format("%.1f", x);
  }
  // The text has exactly one decimal, so a final 0 means ".0", and cutting two characters turns
  // "10.0" into "10".
  if (text.back() == '0') text.resize(text.size() - 2);
  return text + names[level];
}

double UnitTools::ByteToXbyte(int64_t bytes, std::string* unit) { return ByteToXbyte(bytes, unit, false); }

double UnitTools::ByteToXbyte(int64_t bytes, std::string* unit, bool round) {
  static const char* const kNames[] = {"Byte", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  return ScaleDown(static_cast<double>(bytes), kNames, std::size(kNames), unit, round);
}

double UnitTools::MBToXbyte(int64_t mebibytes, std::string* unit, bool round) {
  static const char* const kNames[] = {"MiB", "GiB", "TiB", "PiB", "EiB"};
  return ScaleDown(static_cast<double>(mebibytes), kNames, std::size(kNames), unit, round);
}

int64_t UnitTools::QuotaBlockCountToByte(uint64_t count, QuotaBlockDeviceFsType type) {
  uint64_t bytes = count;
  // Two overflows are possible: the product may leave 64 unsigned bits, or fit there and still
  // exceed the signed maximum, as 2^54 blocks (2^63 bytes) do. Both give kInt64Max.
  if (type == QuotaBlockDeviceFsType_512ByteBlocks && __builtin_mul_overflow(count, uint64_t{512}, &bytes))
    return kInt64Max;
  return bytes > static_cast<uint64_t>(kInt64Max) ? kInt64Max : static_cast<int64_t>(bytes);
}

// Three 512-byte blocks are 1536 bytes and print as "1.500 KiB".
std::string UnitTools::QuotaBlockCountToHumanStr(uint64_t count, QuotaBlockDeviceFsType type) {
  std::string unit;
  double value = ByteToXbyte(QuotaBlockCountToByte(count, type), &unit);
  return StringTk::DoubleToStr(value) + " " + unit;
}
