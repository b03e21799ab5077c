// ConfigItem: the abstract root of every typed configuration item, the input
// kind CfgInType, and the text-to-value templates of namespace cfg that the
// item classes share (BaseConfig.h, StaticConfig.h, DynamicConfig.h).
//
// Value types: int, unsigned int, unsigned short, unsigned long and bool as
// numbers; std::string; and, for the server catalogues, long, double and the
// integer set cfg::IntSet.
//
// Items are data members of a configuration object; its key map only borrows
// them, so an item is never destroyed through a ConfigItem pointer.
//
// Threading: an item is built and loaded on one thread before others start.
// Afterwards only DynamicConfig values change, and those are atomics.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "common/toolkit/StringTk.h"
#include "common/toolkit/UnitTools.h"
#include "common/toolkit/LormErr.h"

// How the text of an item is read and printed. Only 1 is special: every other
// value behaves as plain.
enum CfgInType : int32_t {
  CfgInPlain = 0,  // the text is the value itself
  CfgInHuman = 1,  // a size with an optional unit letter ("8M")
};

class ConfigItem {
 public:
  virtual std::string Key() const = 0;
  virtual std::string Default() const = 0;
  // The current value as text; human-kind items print as a size ("8M").
  virtual std::string StrVal() const = 0;
  // Load-time set. OK, or InvalidArgument when a converter rejects the text
  // and `throw_on_error` is false; throws InvalidConfigException when it is
  // true. On failure neither the value nor *changed is touched.
  [[nodiscard]] virtual LormErr InitStr(std::string text, bool throw_on_error, bool* changed) = 0;
  // Whether `text` is acceptable, without setting anything; may normalise the
  // text in place (leading zeros).
  virtual bool FormatCheck(std::string& text) const = 0;
  // Run-time set: NotSupported for items that only load time may set.
  [[nodiscard]] virtual LormErr SetStr(std::string /*text*/, bool* /*changed*/) { return LormErr_NotSupported; }
  virtual bool IsChanging() const { return false; }
  virtual bool IsDynamic() const { return false; }
  virtual void Sync() {}

 protected:
  ConfigItem(std::string key, std::string default_str, CfgInType in_type)
      : key_(std::move(key)), default_str_(std::move(default_str)), in_type_(in_type) {}
  ConfigItem(const ConfigItem&) = default;
  ConfigItem& operator=(const ConfigItem&) = default;
  ~ConfigItem() = default;

  std::string key_;          // as registered, without any command-line prefix
  std::string default_str_;  // exactly as the catalogue gives it
  CfgInType in_type_;
};

namespace cfg {

// An ordered set of distinct integers, written "1,3-5".
using IntSet = std::set<int>;

// The leading decimal number of `text` (blanks skipped; sign, digits with at
// most one point, an optional exponent); 0 without one, the largest finite
// double of the number's sign beyond the range. inf, nan and hexadecimal
// forms are no numbers here.
double ReadDouble(const std::string& text);
// An optional sign, then digits with at most one point and digits on at
// least one side of it ("3.", "+.5"); no exponent, no blanks.
bool IsPlainDecimal(const std::string& text);
// The shortest text that reads back as the same value: fixed notation for
// decimal exponents -4 to 15, else "1e-05" style; "-0", "inf", "nan".
std::string ShortestText(double value);
// Adds the numbers of a ","-separated list of integers and inclusive ranges
// "low-high" to `out`; empty pieces are skipped, a range with low > high adds
// nothing. Never fails: a piece without digits adds 0.
void ReadIntSet(const std::string& text, IntSet& out);
// The elements ascending, joined by ","; human-kind elements as sizes.
std::string IntSetText(const IntSet& values, CfgInType in_type);

// Whether `text` starts with an integer as the lenient reading below takes
// it: leading white space, at most one sign, then a decimal digit. "12abc",
// " 7", "007", "-1" and "8M" do; "", "abc", "-" and "M" do not.
bool StartsWithInteger(const std::string& text);

// Reads `text` into `out` the lenient way: a stream extraction of the leading
// number (0 without digits, saturating at the type's limits; a minus sign on
// an unsigned type wraps). Human-kind texts are first read as a size. A set
// adds the numbers of its list whatever the input kind.
template <typename T>
void Convert(const std::string& text, T& out, CfgInType in_type) {
  if constexpr (std::is_same_v<T, IntSet>) {
    ReadIntSet(text, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    out = ReadDouble(in_type == CfgInHuman ? std::to_string(UnitTools::HumanStrToInt64(text)) : text);
  } else {
    std::stringstream stream;
    if (in_type == CfgInHuman) {
      stream << UnitTools::HumanStrToInt64(text);
    } else if constexpr (std::is_same_v<T, bool>) {
      stream << (StringTk::StrToBool(text) ? "1" : "0");
    } else {
      stream << text;
    }
    T value{};
    stream >> value;
    out = value;
  }
}

// The text test of the unsigned types.
template <typename T>
bool FormatCheck(const std::string& text, CfgInType in_type) {
  return in_type == CfgInHuman ? UnitTools::IsValidHumanStr(text) : StringTk::IsDigital(text);
}

// "007" -> "7", "000" -> "0", "00M" -> "0M"; texts not starting with "0" stay.
template <typename T>
void RemovePrefixZero(std::string& text) {
  if (text.empty() || text[0] != '0') return;
  size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) {
    text = "0";
  } else if (text[first] >= '0' && text[first] <= '9') {
    text.erase(0, first);
  } else {
    text.erase(0, first - 1);
  }
}

}  // namespace cfg
