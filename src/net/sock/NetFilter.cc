#include "net/sock/NetFilter.h"

#include <cstring>

#include "common/toolkit/Log.h"
#include "net/sock/SocketTk.h"

namespace {

// The pieces of `text` between `separator`s, empty pieces dropped.
std::vector<std::string> Explode(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// A decimal number of at most `max`; anything else (signs, blanks, other
// characters, overflow) is refused.
bool ParsePrefix(const std::string& text, unsigned max, uint8_t* out) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

// The first `bits` bits of the two byte strings are equal.
bool PrefixMatches(const uint8_t* a, const uint8_t* b, unsigned bits) {
  unsigned whole = bits / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  unsigned rest = bits % 8;
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

void NetFilter::ParsefilterList(const std::list<std::string>& lines) {
  if (lines.empty()) return;
  std::vector<Entry> entries;
  entries.reserve(lines.size());
  for (const std::string& line : lines) {
    std::vector<std::string> pieces = Explode(line, '/');
    if (pieces.size() != 2) continue;
    Entry entry;
    if (!SocketTk::IpstrToAddr(pieces[0].c_str(), &entry.addr)) continue;
    // A prefix that is not a number must not widen the line to the whole
    // address family.
    unsigned width = entry.addr.type == IPADDR_IPV6 ? 128 : 32;
    if (!ParsePrefix(pieces[1], width, &entry.prefix_len)) {
      LOG(GENERAL, WARN, "Dropped network filter line with an invalid prefix length: {}", line);
      continue;
    }
    entries.push_back(entry);
  }
  entries_ = std::move(entries);
}

bool NetFilter::IsContained(IpAddr addr) const {
  if (SocketTk::IsLoopbackAddr(&addr)) return true;
  for (const Entry& entry : entries_) {
    if (addr.type == IPADDR_IPV4 || (addr.type == IPADDR_IPV6 && addr.IsV4Mapped())) {
      if (entry.addr.type == IPADDR_IPV4) {
        const uint8_t* v4 = addr.type == IPADDR_IPV4 ? addr.addr : addr.addr + 12;
        if (PrefixMatches(v4, entry.addr.addr, entry.prefix_len)) return true;
        continue;
      }
    }
    if (addr.type == IPADDR_IPV6 && entry.addr.type == IPADDR_IPV6 &&
        PrefixMatches(addr.addr, entry.addr.addr, entry.prefix_len)) {
      return true;
    }
  }
  return false;
}
