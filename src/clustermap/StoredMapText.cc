/*
 * Turns group maps into key-value text and back, and reads the numbers in such text strictly.
 * Every number goes through one digit reader, on which the hexadecimal, decimal and id readers
 * build; the group readers use the id readers and drop an entry as a whole when any part fails.
 * Group maps use hexadecimal keys and snapshots decimal ones, so a text must be read with the key
 * base it was written in: key "10" is group 16 in the first and group 10 in the second.
 */
#include "clustermap/StoredMapText.h"

#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "etcd/ETCDClient.h"

namespace stored_map_text {
namespace {

// Digits of `base` (10 or 16) from `pos` to the end, at least one.
bool ReadDigits(const std::string& text, size_t pos, int base, uint32_t max, uint32_t* out) {
  if (pos >= text.size()) return false;
  uint64_t value = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // The value is at most `max` before each step, so the 64-bit sum cannot overflow. Hexadecimal
    // "10001" with max 0xFFFF stands at 4096 after four digits and reaches 65537 with the fifth,
    // which is refused.
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > max) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace
}  // namespace stored_map_text

etcd::ETCDClient* StoredMapText::ClientOf(const EtcdHandle& handle) {
  // The result is borrowed from the handle, so the handle has to outlive its use.
  return handle && handle->has_client() ? handle.get() : nullptr;
}

bool StoredMapText::ReadHex(const std::string& text, uint32_t max, uint32_t* out) {
  // The prefix is skipped only when something follows it. "0x1F" reads as 31, while a bare "0x" is
  // read from the start and fails at the x.
  size_t pos = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
  return stored_map_text::ReadDigits(text, pos, 16, max, out);
}

bool StoredMapText::ReadDec(const std::string& text, uint32_t max, uint32_t* out) {
  return stored_map_text::ReadDigits(text, 0, 10, max, out);
}

bool StoredMapText::ReadHexId(const std::string& text, uint16_t* out) {
  uint32_t value = 0;
  if (!ReadHex(text, 0xFFFF, &value) || value == 0) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

bool StoredMapText::ReadDecId(const std::string& text, uint16_t* out) {
  uint32_t value = 0;
  if (!ReadDec(text, 0xFFFF, &value) || value == 0) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

std::pair<etcd::Status, std::string> StoredMapText::GetMovingFormer(etcd::ETCDClient& client, const std::string& key,
                                                                    const std::string& former) {
  auto read = client.Get(key, false);
  // Any other answer, success or failure, is final: falling back after a failed read could return
  // the former value although the current key holds a newer one.
  if (read.first.code != 100) return read;
  read = client.Get(former, false);
  // The value loads whether or not the copy is stored; the former key goes
  // only once the current key holds it.
  if (read.first.ok() && client.Set(key, read.second, 0).ok()) client.Remove(former, false, false);
  return read;
}

serde::KeyValueMap StoredMapText::Parse(const std::string& value) {
  serde::KeyValueMap text;
  serde::FromBuf(value.data(), static_cast<int>(value.size()), text);
  return text;
}

serde::KeyValueMap StoredMapText::GroupsToText(const OsdGroupMap& groups) {
  serde::KeyValueMap text;
  for (const auto& [id, group] : groups) {
    text[StringTk::UIntToHexStr(id)] = StringTk::UIntToHexStr(group.master) + "," + StringTk::UIntToHexStr(group.slave);
  }
  return text;
}

bool StoredMapText::ReadGroup(const std::string& value, OsdGroup* group) {
  std::vector<std::string> pieces;
  StringTk::explode(value, ',', &pieces);
  if (pieces.size() < 2) return false;
  OsdGroup read;
  // Both members are read into a local first, so a bad second piece does not leave `group` half
  // filled. "1,11,5" gives {1, 17}.
  if (!ReadHexId(pieces[0], &read.master) || !ReadHexId(pieces[1], &read.slave)) return false;
  *group = read;
  return true;
}

OsdGroupMap StoredMapText::GroupsFromText(const serde::KeyValueMap& text, bool decimal_keys, const char* corrupt_line) {
  OsdGroupMap groups;
  for (const auto& [key, value] : text) {
    uint16_t id = 0;
    OsdGroup group;
    bool read = decimal_keys ? ReadDecId(key, &id) : ReadHexId(key, &id);
    if (!read || !ReadGroup(value, &group)) {
      LOG(GENERAL, ERR, "{}", corrupt_line);
      continue;
    }
    // Two spellings of one id, such as "0x10" and "10", meet here, and the one later in key order
    // wins.
    groups[id] = group;
  }
  return groups;
}

serde::KeyValueMap StoredMapText::SnapshotText(const OsdGroupMap& groups, const std::string& switched) {
  std::vector<std::string> chosen;
  StringTk::explode(switched, ',', &chosen);
  serde::KeyValueMap text;
  for (const auto& [id, group] : groups) {
    std::string key = std::to_string(id);
    bool is_switched = false;
    // Compared as text, so the piece "07" does not select group 7, and a piece that names no group
    // has no effect.
    for (const std::string& piece : chosen) is_switched = is_switched || piece == key;
    if (is_switched) {
      text[key] = StringTk::UIntToHexStr(group.slave) + "," + StringTk::UIntToHexStr(group.master);
      LOG(GENERAL, INFO, "Switching group: {} into snapshot, new (master/slave): {}/{}", key, group.slave,
          group.master);
    } else {
      text[key] = StringTk::UIntToHexStr(group.master) + "," + StringTk::UIntToHexStr(group.slave);
      LOG(GENERAL, DBG, "Save group: {} into snapshot, (master/slave): {}/{}", key, group.master, group.slave);
    }
  }
  return text;
}

OsdGroupMap StoredMapText::SnapshotFromText(const serde::KeyValueMap& text) {
  // Decimal keys match the std::to_string keys that SnapshotText writes.
  return GroupsFromText(text, true, "Corrupted mirror group mappings snapshot supplied");
}
