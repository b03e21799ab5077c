/*
 * Finds the answered value without inserting an entry when the key is missing.
 */
#include "net/messages/config/ConfigMsg.h"

std::string ConfigRespMsg::KeyValue() const {
  auto it = number_map.find(kValueKey);
  return it == number_map.end() ? std::string() : it->second;
}
