/*
 * Splits an entry id into three numbers and formats them back; the two right-hand parts have fixed
 * widths when read, so whatever is left in front is the counter.
 */
#include "namespace/EntryIdInfo.h"

#include <fmt/format.h>

#include <optional>

namespace {

constexpr size_t kTimeDigits = 8;
constexpr size_t kNidDigits = 4;

// `text` read as hexadecimal within 32 bits; none for an empty, overlong or
// non-hexadecimal text.
std::optional<uint32_t> Hex(const std::string& text) {
  // Eight digits fill 32 bits exactly, so the loop cannot overflow.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

EntryIdInfo EntryIdInfo::FromEntryId(const std::string& entry_id) {
  if (entry_id.size() <= kTimeDigits + kNidDigits) return {};
  // For "A000212345678", 13 characters, this is 1: cnt is 10 from "A", nid 2 from "0002" and time
  // 0x12345678. Past 20 characters the counter exceeds Hex's eight digits and the result is all 0.
  const size_t cnt_len = entry_id.size() - kTimeDigits - kNidDigits;
  auto cnt = Hex(entry_id.substr(0, cnt_len));
  auto nid = Hex(entry_id.substr(cnt_len, kNidDigits));
  auto time = Hex(entry_id.substr(cnt_len + kNidDigits));
  if (!cnt || !nid || !time) return {};
  return EntryIdInfo{*cnt, *time, *nid};
}

std::string EntryIdInfo::ToEntryId() const { return fmt::format("{:X}{:04X}{:X}", cnt, nid, time); }

std::string EntryIdInfo::str() const { return fmt::format("(cnt={} time={} nid={})", cnt, time, nid); }
