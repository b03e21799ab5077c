// UnitTools: human-readable sizes ("50M", "1.5KiB") and durations ("2d",
// "30s") to and from numbers, byte-unit conversions and quota block counts.
//
// Size letters K M G T P E (either case) are powers of 1024; duration letters
// D H M S (either case) are 86400, 3600, 60 and 1 seconds. The lenient
// parsers never fail (what they cannot read counts as 0) and saturate at the
// 64-bit limits instead of wrapping; callers that need strictness check the
// text first with IsValidHumanStr or IsValidTimeHumanStr.
//
// Threading: stateless; every function is reentrant.
#pragma once

#include <cstdint>
#include <string>

// Where a quota block count comes from: 2 counts 512-byte blocks, every other
// value counts bytes.
enum QuotaBlockDeviceFsType : int32_t {
  QuotaBlockDeviceFsType_512ByteBlocks = 2,
};

class UnitTools {
 public:
  UnitTools() = delete;

  // Parsers.
  // A number with an optional size letter, read as StringTk::StrToInt64 reads
  // it; the letter scales by 2^10 .. 2^60. A result beyond 64 bits saturates.
  static int64_t HumanStrToInt64(const std::string& text);
  // A number of seconds with an optional D, H or M letter; saturates.
  static int64_t TimeHumanStrToInt64(const std::string& text);
  // The strict parser: exactly a decimal number without sign, blank or
  // leading zero, optionally one unit letter of b k m g t p e (either case;
  // base 1024 when `binary`, else 1000, where `noByteLetter` withdraws "b").
  // Both the written number and the scaled result must not exceed `limit`.
  // Returns false on any failure; `out` is then not to be used.
  [[nodiscard]] static bool HumanStrToUInt64Limit(const std::string& text, uint64_t& out, uint64_t limit,
                                                  bool binary, bool noByteLetter);
  // `value` in "KiB" .. "EiB" to bytes (other units unscaled), truncated
  // toward zero and saturated at the 64-bit limits.
  static int64_t XbyteToByte(double value, const std::string& unit);
  static int64_t PBToByte(double value);
  static int64_t TBToByte(double value);
  static int64_t GBToByte(double value);
  static int64_t MBToByte(double value);
  static int64_t KBToByte(double value);
  static double ByteToMB(double value);
  // "TB", "GB", "MB", "KB", "B" as binary factors; -1 for any other text.
  static double ByteUnitToDouble(const std::string& unit);
  // "tb", "Tb", ... to "TB" (also G, M, K, and "b" to "B"); "" otherwise.
  static std::string NormalizeByteUnits(const std::string& unit);

  // Checkers. Both refuse values that do not fit a signed 64-bit number.
  static bool IsValidHumanStr(std::string text);
  static bool IsValidTimeHumanStr(std::string text);

  // Printers.
  // The shortest exact form with a size letter ("1K", "3M", "1536").
  static std::string Int64ToHumanStr(int64_t value);
  // Rounded with a unit name ("5.0B", "500B", "1.5KiB", "1.5KB ").
  static std::string Int64ToHumanStrDecimal(int64_t value, bool binary);
  // Rounded to at most one decimal with a unit name ("0B", "1.5KiB", "1MiB").
  static std::string UInt64ToHumanStr(uint64_t value, bool binary);
  // `bytes` in the largest binary unit it exceeds; the unit's name ("Byte",
  // "KiB" .. "EiB") goes to `unit`. `round` keeps one decimal, halves up.
  static double ByteToXbyte(int64_t bytes, std::string* unit);
  static double ByteToXbyte(int64_t bytes, std::string* unit, bool round);
  // The same starting from a count of MiB ("MiB" .. "EiB").
  static double MBToXbyte(int64_t mebibytes, std::string* unit, bool round = false);
  static int64_t QuotaBlockCountToByte(uint64_t count, QuotaBlockDeviceFsType type);
  // "%0.3lf" of the value in its unit, a blank, the unit name.
  static std::string QuotaBlockCountToHumanStr(uint64_t count, QuotaBlockDeviceFsType type);
};
