#include "net/messages/access/ClientAccess.h"

#include <cstring>

namespace {

// The IPv6 address as its 16 bytes in network order, compared as unsigned
// bytes: the words hold those bytes as they are, so comparing the words as
// numbers would follow the host's byte order instead.
int RuleCompareIpv6Bytes(const ClientAccess& a, const ClientAccess& b) {
  return std::memcmp(a.ipv6_words.data(), b.ipv6_words.data(), sizeof(a.ipv6_words));
}

int32_t RuleSignedWord(uint32_t word) { return static_cast<int32_t>(word); }

}  // namespace

bool ClientAccess::operator<(const ClientAccess& other) const {
  // Every set holds the rules of one type; ordering by type keeps a mixed
  // set consistent all the same.
  if (type != other.type) return type < other.type;
  const uint32_t ipv4 = words[0];
  const uint32_t other_ipv4 = other.words[0];
  switch (type) {
    case kTypeIpSingle:
      return ipv4 < other_ipv4;
    case kTypeIpRange:  // a last-octet range of one /24 network
      if (ipv4 != other_ipv4) return ipv4 < other_ipv4;
      if (words[1] != other.words[1]) return words[1] < other.words[1];
      return words[2] < other.words[2];
    case kTypeIpCidr:
      if (ipv4 != other_ipv4) return ipv4 < other_ipv4;
      return RuleSignedWord(words[3]) < RuleSignedWord(other.words[3]);
    case kTypeClientId:
      // std::string compares its bytes as unsigned characters.
      return client_id < other.client_id;
    case kTypeIpv6First:  // one IPv6 address
      return RuleCompareIpv6Bytes(*this, other) < 0;
    case kTypeIpv6Last: {  // an IPv6 block
      int bytes = RuleCompareIpv6Bytes(*this, other);
      if (bytes != 0) return bytes < 0;
      return RuleSignedWord(words[3]) < RuleSignedWord(other.words[3]);
    }
    default:
      return false;
  }
}
