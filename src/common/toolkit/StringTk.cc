/*
 * Converts between text and numbers, lists, time stamps and IP addresses. Integers are printed
 * through a small snprintf wrapper and read through strtoull or strtoll without an error report,
 * so unreadable text and a real "0" give the same result. Splitting and joining run through
 * templates shared by the container types; split results are appended to the output container,
 * which is not cleared first. No call leaves state behind for the next one.
 */
#include "common/toolkit/StringTk.h"

#include <arpa/inet.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/toolkit/Log.h"

namespace {

template <typename... Args>
std::string FormatInt(const char* format, Args... args) {
  // The longest results are 20 characters for a 64-bit number, or 21 with the leading dot
  // TimeToStr adds, so 24 bytes hold them with the terminator.
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

template <typename... Args>
std::string FormatDouble(const char* format, Args... args) {
  // A 32-byte buffer: longer renderings (huge values) are cut to 31 bytes.
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

// Reads an unsigned 64-bit number as the C library's scanf would: leading
// blanks, an optional sign (a minus negates modulo 2^64), overflow gives the
// largest value, nothing readable gives 0.
uint64_t ReadUnsigned(const std::string& text, int base) {
  return std::strtoull(text.c_str(), nullptr, base);
}

// Takes unsigned char; vertical tab and form feed do not count as blank.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <typename Container, typename Format>
std::string JoinWithComma(const Container& values, Format format) {
  std::string result;
  for (const auto& value : values) {
    result += format(value);
    result += ',';
  }
  // Drops the comma after the last value. The check is needed because pop_back on an empty string
  // is undefined.
  if (!result.empty()) result.pop_back();
  return result;
}

// Collects the non-empty pieces between delimiters: ",a,,b," gives "a" and "b". Trimming comes
// before the emptiness test, so with trim set a piece of blanks alone is dropped as well.
template <typename Out>
void ExplodeInto(const std::string& text, char delimiter, bool trim, Out* out) {
  auto take = [&](std::string piece) {
    if (trim) piece = StringTk::trim(piece);
    if (!piece.empty()) out->push_back(std::move(piece));
  };
  size_t start = (!text.empty() && text[0] == delimiter) ? 1 : 0;
  for (size_t pos = text.find(delimiter, start); pos != std::string::npos; pos = text.find(delimiter, start)) {
    take(text.substr(start, pos - start));
    start = pos + 1;
  }
  // The text after the last delimiter has no delimiter to end it and is taken here. When the text
  // ends in a delimiter, nothing is left and the empty piece is dropped.
  take(start < text.size() ? text.substr(start) : std::string());
}

}  // namespace

std::string StringTk::IntToStr(int value) { return FormatInt("%d", value); }
std::string StringTk::UIntToStr(unsigned int value) { return FormatInt("%u", value); }
std::string StringTk::UIntToHexStr(unsigned int value) { return FormatInt("%X", value); }
std::string StringTk::UInt16ToHexStr(uint16_t value) { return FormatInt("%X", static_cast<unsigned>(value)); }
std::string StringTk::Int64ToStr(int64_t value) { return FormatInt("%lld", static_cast<long long>(value)); }
std::string StringTk::UInt64ToStr(uint64_t value) {
  return FormatInt("%llu", static_cast<unsigned long long>(value));
}
std::string StringTk::UInt64ToHexStr(uint64_t value) {
  return FormatInt("%llX", static_cast<unsigned long long>(value));
}
// Padding to 20 digits, the width of the largest 64-bit value, makes text order equal numeric
// order: without it "10" would sort before "9".
std::string StringTk::UInt64ToSortStr(uint64_t value) {
  return FormatInt("%020llu", static_cast<unsigned long long>(value));
}
std::string StringTk::DoubleToStr(double value) { return FormatDouble("%0.3lf", value); }
std::string StringTk::DoubleToStr(double value, int precision) { return FormatDouble("%.*lf", precision, value); }
std::string StringTk::BoolToStr(bool value) { return value ? "true" : "false"; }

// Divides by 1024 until the value fits its unit, then prints one decimal below 10 and none from 10
// on: 1536 gives "1.5KiB" and 10240 gives "10KiB".
std::string StringTk::UInt64ToHumanStrDecimal(uint64_t value) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (value < 1024) return FormatInt("%llu%s", static_cast<unsigned long long>(value), kUnits[0]);
  double x = static_cast<double>(value) / 1024;
  size_t level = 1;
  // The second condition stops at the last unit. The largest 64-bit value is about 16 EiB, so no
  // further unit is needed.
  while (x >= 1024 && level + 1 < std::size(kUnits)) {
    x /= 1024;
    ++level;
  }
  return FormatDouble(x >= 10 ? "%.0lf%3s" : "%.1lf%3s", x, kUnits[level]);
}

int StringTk::StrToInt(const std::string& text) {
  // Keep the low 32 bits of the 64-bit reading, as two's complement.
  return static_cast<int>(static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10)));
}
int64_t StringTk::StrToInt64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
// Keeps the low 32 bits of the 64-bit reading: "4294967297" gives 1 and "-1" gives 4294967295.
unsigned int StringTk::StrToUInt(const std::string& text) {
  return static_cast<unsigned int>(ReadUnsigned(text, 10));
}
unsigned int StringTk::StrHexToUInt(const std::string& text) {
  return static_cast<unsigned int>(ReadUnsigned(text, 16));
}
unsigned int StringTk::StrOctalToUInt(const std::string& text) {
  return static_cast<unsigned int>(ReadUnsigned(text, 8));
}
uint64_t StringTk::StrToUInt64(const std::string& text) { return ReadUnsigned(text, 10); }

// The words match in either case, but the whole text must match: " true" with its blank, "2" and
// the empty text are all false.
bool StringTk::StrToBool(const std::string& text) {
  if (text == "1") return true;
  for (const char* word : {"y", "on", "yes", "true"})
    if (::strcasecmp(text.c_str(), word) == 0) return true;
  return false;
}

std::string StringTk::UInt16VecToStr(const std::vector<uint16_t>* values) {
  return JoinWithComma(*values, [](uint16_t v) { return UIntToStr(v); });
}
std::string StringTk::UInt16ListToStr(const std::list<uint16_t>* values) {
  return JoinWithComma(*values, [](uint16_t v) { return UIntToStr(v); });
}
std::string StringTk::UInt8VecToStr(const std::vector<uint8_t>* values) {
  // UIntToStr widens the byte to an unsigned int, so it prints as a number and not as a character.
  return JoinWithComma(*values, [](uint8_t v) { return UIntToStr(v); });
}
std::string StringTk::StrVecToStr(const std::vector<std::string>* values) {
  return JoinWithComma(*values, [](const std::string& v) { return v; });
}

void StringTk::explodeEx(const std::string& text, char delimiter, bool trim, std::list<std::string>* out) {
  ExplodeInto(text, delimiter, trim, out);
}
void StringTk::explodeEx(const std::string& text, char delimiter, bool trim, std::vector<std::string>* out) {
  ExplodeInto(text, delimiter, trim, out);
}
void StringTk::explode(const std::string& text, char delimiter, std::list<std::string>* out) {
  ExplodeInto(text, delimiter, false, out);
}
void StringTk::explode(const std::string& text, char delimiter, std::vector<std::string>* out) {
  ExplodeInto(text, delimiter, false, out);
}

// Without trim, empty elements keep their place: "a", "", "b" joined by ',' give "a,,b". With trim
// they vanish and the result is "a,b".
std::string StringTk::implode(char delimiter, const std::list<std::string>& list, bool trim) {
  std::string result;
  for (const std::string& element : list) {
    if (trim) {
      std::string trimmed = StringTk::trim(element);
      if (trimmed.empty()) continue;
      result += trimmed;
    } else {
      result += element;
    }
    result += delimiter;
  }
  if (!result.empty()) result.pop_back();
  return result;
}

// Each piece is cut to 16 bits, so "65537" gives 1, and a piece that is no number gives 0. Empty
// pieces are skipped, so positions in the output can differ from positions in the text.
void StringTk::StrToUInt16Vec(const std::string& text, std::vector<uint16_t>* out) {
  std::vector<std::string> pieces;
  explode(text, ',', &pieces);
  for (const std::string& piece : pieces) out->push_back(static_cast<uint16_t>(StrToUInt(piece)));
}

// Splits at the first dot: "a.b.c" gives "a" and "b.c". `left` is written before `text` is read
// again, so the two must not be the same string.
void StringTk::SplitStringByDot(const std::string& text, std::string& left, std::string& right) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) {
    left = text;
    right.clear();
    return;
  }
  left = text.substr(0, dot);
  right = text.substr(dot + 1);
}

std::string StringTk::trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

void StringTk::Strip(std::string& text) {
  // Removes one pair of quotes at most. The size check keeps a lone quote, which is both front and
  // back, from counting as a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
}

// Erases the first occurrence and leaves later ones. An empty needle is found at 0 and erases
// nothing.
void StringTk::FindAndErase(std::string& text, const std::string& needle) {
  size_t pos = text.find(needle);
  if (pos != std::string::npos) text.erase(pos, needle.size());
}

// "007" gives "7". Text of zeros alone gives "0", and so does the empty text, since neither holds
// another character.
std::string StringTk::RemoveLeadingZeros(const std::string& text) {
  size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : text.substr(first);
}

// Differs from RemoveLeadingZeros in the empty text alone, which stays empty here.
std::string StringTk::RemoveExtraZero(const std::string& text) {
  return text.empty() ? std::string() : RemoveLeadingZeros(text);
}

std::string StringTk::EscapeComma(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    // Backslashes already in the text are copied as they are; the comma is the one character that
    // gains a prefix.
    if (c == ',') result += '\\';
    result += c;
  }
  return result;
}

int StringTk::StrCaseCmp(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()); }

// Accepts ASCII digits alone, so a sign, a blank or a decimal point fails. The length is not
// limited, so a text that passes may still exceed 64 bits.
bool StringTk::IsDigital(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string StringTk::TimeToStr(int64_t seconds, uint64_t milliseconds) {
  time_t when = static_cast<time_t>(seconds);
  struct tm local {};
  char buffer[64] = {};
  // Uses the process's time zone, and the format follows its locale. When localtime_r fails the
  // buffer stays empty and the result is the milliseconds part alone.
  if (::localtime_r(&when, &local)) std::strftime(buffer, sizeof(buffer), "%b%d %X", &local);
  return std::string(buffer) + FormatInt(".%03lu", static_cast<unsigned long>(milliseconds));
}

// Places a monotonic time stamp on the wall clock by the present distance between the two clocks.
// A wall clock that was set in the meantime therefore shifts the result.
std::string StringTk::MonoTimeToStr(int64_t seconds, int64_t nanoseconds) {
  timespec real_now{};
  timespec mono_now{};
  ::clock_gettime(CLOCK_REALTIME, &real_now);
  ::clock_gettime(CLOCK_MONOTONIC, &mono_now);
  return MonoTimeToStrAt(seconds, nanoseconds, real_now, mono_now);
}

// Takes both clock readings as arguments, so the conversion can be run with fixed values. With 10
// s, real 1000 s + 100000000 ns and mono 50 s + 300000000 ns, the sums are 960 s and -200000000
// ns, which become 959 s and 800 ms.
std::string StringTk::MonoTimeToStrAt(int64_t seconds, int64_t nanoseconds, const timespec& real_now,
                                      const timespec& mono_now) {
  constexpr int64_t kNanosPerSecond = 1000000000;
  int64_t sec = seconds + (static_cast<int64_t>(real_now.tv_sec) - mono_now.tv_sec);
  int64_t nsec = nanoseconds + (static_cast<int64_t>(real_now.tv_nsec) - mono_now.tv_nsec);
  sec += nsec / kNanosPerSecond;
  nsec %= kNanosPerSecond;
  // Division truncates toward zero, so a negative sum leaves a negative remainder. Borrowing one
  // second brings it into range before the cast to unsigned.
  if (nsec < 0) {
    nsec += kNanosPerSecond;
    sec -= 1;
  }
  return TimeToStr(sec, static_cast<uint64_t>(nsec / 1000000));
}

// 90061 gives "1 days, 1 hours, 1 minutes, 1 seconds". A negative span takes the first branch and
// shows up in the seconds alone.
std::string StringTk::TimespanToStr(int64_t seconds) {
  int32_t sec_part = 0;
  int32_t minutes = 0;
  int32_t hours = 0;
  int32_t days = 0;
  if (seconds < 60) {
    sec_part = static_cast<int32_t>(seconds);
  } else {
    sec_part = static_cast<int32_t>(seconds % 60);
    int32_t m = static_cast<int32_t>(seconds / 60);
    minutes = m % 60;
    int32_t h = m / 60;
    hours = h % 24;
    days = h / 24;
  }
  char buffer[96];
  std::snprintf(buffer, sizeof(buffer), "%d days, %d hours, %d minutes, %d seconds", days, hours, minutes,
                sec_part);
  return buffer;
}

std::string StringTk::IPV6ToStr(const in6_addr& address) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET6, &address, buffer, sizeof(buffer))) return std::string();
  return buffer;
}

bool StringTk::IsValidIpv4(const char* text) {
  in_addr address{};
  // inet_pton answers 1 for a full address, 0 for malformed text and -1 for an unknown family,
  // hence the exact comparison. Null is refused before the call.
  return text && ::inet_pton(AF_INET, text, &address) == 1;
}

bool StringTk::IsValidIpv6(const char* text) {
  in6_addr address{};
  return text && ::inet_pton(AF_INET6, text, &address) == 1;
}

// Reduces an address to a number between 0 and 2^32 - 1, so -1 stands only for text that is
// neither IPv4 nor IPv6.
int64_t StringTk::IpStrToInt64(const std::string& text) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    return static_cast<int64_t>(b[0]) | (static_cast<int64_t>(b[1]) << 8) | (static_cast<int64_t>(b[2]) << 16) |
           (static_cast<int64_t>(b[3]) << 24);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    auto word = [&](int index) {
      const unsigned char* b = v6.s6_addr + index * 4;
      return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
             (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    };
    uint32_t ip_part_3 = word(2);
    uint32_t ip_part_4 = word(3);
    LOG(GENERAL, DBG, "IpStrToInt64 get ip_part_3={} ip_part_4={}", ip_part_3, ip_part_4);
    // Folds the last 8 bytes in 32-bit wrapping arithmetic; "::1" gives 0 * 255 + 1 + 1 = 2. The
    // first 8 bytes are not used, so different addresses can share a number.
    return static_cast<int64_t>(static_cast<uint32_t>(ip_part_3 * 255u + ip_part_4 + 1u));
  }
  return -1;
}

std::string StringTk::UrlToIp(const std::string& text) {
  size_t pos = text.find("://");
  return pos == std::string::npos ? std::string() : text.substr(pos + 3);
}
