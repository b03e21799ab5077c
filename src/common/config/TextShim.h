// Temporary stand-ins for the text and size helpers of the toolkit, used by
// the configuration until those land in common/toolkit; removed then.
// Threading: stateless, reentrant.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

namespace configshim {

inline std::string trim(const std::string& text) {
  const char* blanks = " \t\n\r";
  size_t first = text.find_first_not_of(blanks);
  // Without this return, substr would get npos as its start and throw std::out_of_range.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// ASCII digits only: a sign, blank or point fails, and so does the empty text. The size of the
// number is not checked.
inline bool IsDigital(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Any other text is false, including "2" and "true" with blanks around it.
inline bool StrToBool(const std::string& text) {
  if (text == "1") return true;
  std::string lower;
  for (char c : text) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return lower == "y" || lower == "on" || lower == "yes" || lower == "true";
}

// With trimming, elements left empty are dropped, so " a " and " " joined by "," give "a"; without
// it they keep their place.
inline std::string implode(const char* delimiter, const std::list<std::string>& list, bool trim_elements) {
  std::string out;
  for (const auto& element : list) {
    std::string piece = trim_elements ? trim(element) : element;
    if (trim_elements && piece.empty()) continue;
    out += piece;
    out += delimiter;
  }
  if (!out.empty()) out.resize(out.size() - 1);
  return out;
}

// The power of two behind a unit letter; -1 also serves callers as the test for "no unit letter".
inline int ShiftOf(char letter) {
  switch (letter) {
    case 'K': case 'k': return 10;
    case 'M': case 'm': return 20;
    case 'G': case 'g': return 30;
    case 'T': case 't': return 40;
    case 'P': case 'p': return 50;
    case 'E': case 'e': return 60;
    default: return -1;
  }
}

inline int64_t HumanStrToInt64(const char* text) {
  std::string s(text);
  if (s.size() < 2) return strtoll(text, nullptr, 10);
  int shift = ShiftOf(s.back());
  if (shift < 0) return strtoll(text, nullptr, 10);
  s.pop_back();
  // "4m" becomes 4 << 20 = 4194304. The shift is done unsigned so that a negative number has a
  // defined result; bits beyond 64 are lost.
  return static_cast<int64_t>(static_cast<uint64_t>(strtoll(s.c_str(), nullptr, 10)) << shift);
}

inline bool IsValidHumanStr(const std::string& text) {
  if (text.empty()) return false;
  if (IsDigital(text)) return true;
  char last = text.back();
  if (ShiftOf(last) < 0) return false;
  // A lone letter such as "k" fails here, since nothing is left before it.
  return IsDigital(text.substr(0, text.size() - 1));
}

inline std::string Int64ToHumanStr(int64_t value) {
  static const char kLetters[] = "EPTGMK";
  for (int i = 0; i < 6; i++) {
    int64_t unit = int64_t{1} << (60 - 10 * i);
    // Only a unit that divides exactly is used, so no digits are lost: 1572864 gives "1536K", 1536
    // stays "1536". The range test keeps zero from matching the first unit.
    if ((value >= unit || value <= -unit) && value % unit == 0)
      return std::to_string(value / unit) + kLetters[i];
  }
  return std::to_string(value);
}

inline bool HumanStrToUInt64Limit(const std::string& text, uint64_t& out, uint64_t limit, bool binary,
                                  bool no_byte_letter) {
  if (text.empty()) return false;
  char last = static_cast<char>((text.back() >= 'A' && text.back() <= 'Z') ? text.back() - 'A' + 'a' : text.back());
  const std::string letters = "bkmgtpe";
  // The position is the exponent: "b" is 0, "k" 1, "m" 2.
  size_t exponent = letters.find(last);
  if (exponent == 0 && !binary && no_byte_letter) exponent = std::string::npos;
  unsigned long long number = 0;
  if (sscanf(text.c_str(), "%llu", &number) != 1) number = 0;
  out = number;
  std::string digits = std::to_string(number);
  if (exponent != std::string::npos) {
    // Comparing with the reprinted number rejects whatever sscanf skipped or ignored, such as
    // "+5k", "05k" or "1.5k".
    if (text != digits + text.back()) return false;
  } else if (text != digits) {
    return false;
  }
  if (digits.size() >= 20 && digits > "18446744073709551615") return false;
  if (number > limit) return false;
  if (exponent == std::string::npos) return true;
  uint64_t factor = 1;
  for (size_t i = 0; i < exponent; i++) factor *= binary ? 1024 : 1000;
  // Dividing the limit avoids an overflowing product. With limit 2048 and binary units, "2k"
  // passes (2048 / 1024 = 2) and "3k" fails, leaving the bare 3 in `out`.
  if (number > limit / factor) return false;
  out = number * factor;
  return true;
}

}  // namespace configshim
