// The hand-written little-endian field loops the message-class benchmarks
// compare the codec with: one bounds check and one copy per field, strings
// padded from their length word, collections with their head back-filled,
// and no field lists. Readers fill the same containers the message classes
// decode into. The host is little-endian, so a copy is the conversion.
//
// Threading: plain values, one per benchmark loop.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/messages/records/EntryInfo.h"

namespace handcodec {

struct Writer {
  char* buf;
  uint32_t cap;
  uint32_t pos = 0;
  bool ok = true;

  template <typename T>
  void Put(T v) {
    if (pos + sizeof(T) <= cap) {
      std::memcpy(buf + pos, &v, sizeof(T));
    } else {
      ok = false;
    }
    pos += sizeof(T);
  }
  // Length word, bytes, NUL, and zeros up to a multiple of `align` counted
  // from the length word.
  void PutStr(std::string_view s, uint32_t align) {
    const uint32_t start = pos;
    Put(static_cast<uint32_t>(s.size()));
    if (pos + s.size() + 1 <= cap) {
      std::memcpy(buf + pos, s.data(), s.size());
      buf[pos + s.size()] = 0;
    } else {
      ok = false;
    }
    pos += static_cast<uint32_t>(s.size()) + 1;
    while ((pos - start) % align) Put<uint8_t>(0);
  }
  // Reserves a collection head (total and count); Close back-fills it.
  uint32_t OpenColl() {
    const uint32_t start = pos;
    Put<uint32_t>(0);
    Put<uint32_t>(0);
    return start;
  }
  void CloseColl(uint32_t start, uint32_t count) {
    if (!ok) return;
    const uint32_t total = pos - start;
    std::memcpy(buf + start, &total, 4);
    std::memcpy(buf + start + 4, &count, 4);
  }
  void PutEntryInfo(const EntryInfo& e) {
    Put(e.entry_type);
    Put(e.feature_flags);
    PutStr(e.parent_entry_id, 4);
    PutStr(e.entry_id, 4);
    PutStr(e.file_name, 4);
    Put(e.owner_id);
    Put<uint16_t>(0);
  }
};

struct Reader {
  const char* buf;
  uint32_t len;
  uint32_t pos = 0;
  bool ok = true;

  template <typename T>
  void Get(T& v) {
    if (pos + sizeof(T) <= len) {
      std::memcpy(&v, buf + pos, sizeof(T));
    } else {
      ok = false;
      v = T{};
    }
    pos += sizeof(T);
  }
  void Get(bool& v) {
    uint8_t byte;
    Get(byte);
    v = byte != 0;
  }
  void Skip(uint32_t n) {
    if (pos + n > len) ok = false;
    pos += n;
  }
  void GetStr(std::string& s, uint32_t align) {
    const uint32_t start = pos;
    uint32_t n;
    Get(n);
    if (!ok || uint64_t{pos} + n + 1 > len || buf[pos + n] != 0) {
      ok = false;
      return;
    }
    s.assign(buf + pos, n);
    pos += n + 1;
    pos += (align - (pos - start) % align) % align;
    if (pos > len) ok = false;
  }
  // A collection of fixed-width integers: head, then one copy.
  template <typename T>
  void GetScalars(std::vector<T>& items) {
    const uint32_t start = pos;
    uint32_t total, count;
    Get(total);
    Get(count);
    if (!ok || uint64_t{pos} + uint64_t{count} * sizeof(T) > len) {
      ok = false;
      return;
    }
    items.resize(count);
    std::memcpy(items.data(), buf + pos, count * sizeof(T));
    pos += count * static_cast<uint32_t>(sizeof(T));
    if (pos - start != total) ok = false;
  }
  // A string list: head, then NUL-terminated strings.
  void GetStrings(std::vector<std::string>& names) {
    uint32_t total, count;
    Get(total);
    Get(count);
    if (!ok || total < 8 || uint64_t{pos} + total - 8 > len) {
      ok = false;
      return;
    }
    names.clear();
    names.reserve(count);
    const char* p = buf + pos;
    const char* end = p + (total - 8);
    for (uint32_t i = 0; i < count; ++i) {
      const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
      if (!nul) {
        ok = false;
        return;
      }
      names.emplace_back(p, nul);
      p = nul + 1;
    }
    if (p != end) ok = false;
    pos += total - 8;
  }
  void GetEntryInfo(EntryInfo& e) {
    Get(e.entry_type);
    Get(e.feature_flags);
    GetStr(e.parent_entry_id, 4);
    GetStr(e.entry_id, 4);
    GetStr(e.file_name, 4);
    Get(e.owner_id);
    Skip(2);
  }
};

}  // namespace handcodec
