#include "net/messages/access/ClientAccess.h"

#include <tuple>

bool ClientAccess::operator<(const ClientAccess& other) const {
  if (type != other.type) return type < other.type;
  if (words != other.words) return words < other.words;
  if (IsClientId()) return client_id < other.client_id;
  if (IsIpv6()) return ipv6_words < other.ipv6_words;
  return false;
}
