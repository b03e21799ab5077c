/*
 * Holds the text scanning and printing behind the typed items. Floating-point texts are measured
 * by hand before strtod sees them, so the accepted grammar is the one written here and not the
 * library's wider one. Integer sets are read from a list into an ordered set and printed back
 * element by element. The functions keep no state between calls.
 */
#include "common/config/ConfigItem.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <list>
#include <string_view>

#include <fmt/format.h>

#include "common/toolkit/StringTk.h"

namespace cfg {

namespace {

bool IsDigits(std::string_view text) {
  return StringTk::IsDigital(text);
}

size_t SkipDigits(std::string_view text, size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
  return at;
}

// The length of the decimal number at the start of `text` (after the sign),
// 0 when there is none. An exponent without digits is not part of it.
size_t DecimalLength(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
  size_t integer_end = SkipDigits(text, at);
  size_t end = integer_end;
  bool digits = integer_end > at;
  if (end < text.size() && text[end] == '.') {
    size_t fraction_end = SkipDigits(text, end + 1);
    digits = digits || fraction_end > end + 1;
    end = fraction_end;
  }
  // A lone point or sign is no number: "." and "-" give 0, while "3." and ".5" count.
  if (!digits) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) exponent++;
    size_t exponent_end = SkipDigits(text, exponent);
    // "1e+" keeps length 1 and so reads as 1, whereas "1e+5" has length 4.
    if (exponent_end > exponent) end = exponent_end;
  }
  return end;
}

}  // namespace

bool StartsWithInteger(const std::string& text) {
  // The cast to unsigned char below is needed because isspace is undefined for negative char
  // values other than EOF.
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

double ReadDouble(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) start++;
  std::string_view rest(text);
  rest.remove_prefix(start);
  size_t length = DecimalLength(rest);
  if (length == 0) return 0;
  // Only the scanned number reaches strtod, so none of its other forms can.
  std::string number(rest.substr(0, length));
  double value = std::strtod(number.c_str(), nullptr);
  // strtod turns "1e999" into infinity; the caller gets the largest finite double instead, and its
  // negative for "-1e999".
  if (std::isinf(value)) return std::copysign(std::numeric_limits<double>::max(), value);
  return value;
}

bool IsPlainDecimal(const std::string& text) {
  std::string_view body(text);
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // Splitting at the first point leaves a second one in the tail, so "1.2.3" becomes "1" and "2.3"
  // and fails the digit test.
  size_t point = body.find('.');
  if (point == std::string_view::npos) return IsDigits(body);
  std::string_view before = body.substr(0, point);
  std::string_view after = body.substr(point + 1);
  if (before.empty()) return IsDigits(after);
  return IsDigits(before) && (after.empty() || IsDigits(after));
}

std::string ShortestText(double value) {
  // Without a precision fmt prints just enough digits to read back the same value: 0.1 gives
  // "0.1", not "0.100000".
  return fmt::format("{}", value);
}

void ReadIntSet(const std::string& text, IntSet& out) {
  std::list<std::string> pieces;
  StringTk::explode(text, ',', &pieces);
  for (const std::string& piece : pieces) {
    // For "1,3-5" the first piece has no minus and adds 1; the second splits into 3 and 5 and adds
    // 3, 4 and 5. Repeated numbers merge in the set.
    size_t minus = piece.find('-');
    if (minus == std::string::npos) {
      out.insert(StringTk::StrToInt(piece));
      continue;
    }
    // 64 bits, so that a range ending at the largest int stops.
    int64_t low = StringTk::StrToInt(piece.substr(0, minus));
    int64_t high = StringTk::StrToInt(piece.substr(minus + 1));
    for (int64_t number = low; number <= high; number++) out.insert(static_cast<int>(number));
  }
}

std::string IntSetText(const IntSet& values, CfgInType in_type) {
  std::string text;
  for (int number : values) {
    // Ranges are not rebuilt: a plain set read from "3-5" prints as "3,4,5".
    if (!text.empty()) text += ',';
    text += in_type == CfgInHuman ? UnitTools::Int64ToHumanStr(number) : std::to_string(number);
  }
  return text;
}

}  // namespace cfg
