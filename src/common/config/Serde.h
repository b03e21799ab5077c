// The key = value text format of the configuration file and the arguments,
// and of the records that the cluster map stores.
//
// Threading: stateless; the caller owns the map.
#pragma once

#include <fstream>
#include <map>
#include <string>

#include "common/toolkit/StringTk.h"

namespace serde {

using KeyValueMap = std::map<std::string, std::string>;

// One entry: split at the first "="; a text without "=" is a key with the
// empty value. Unless `keep_blanks`, key and value are trimmed. The entry
// replaces an earlier one of the same key.
inline void FromStr(std::string text, KeyValueMap& kv, bool keep_blanks) {
  size_t equals = text.find('=');
  std::string key = equals == std::string::npos ? text : text.substr(0, equals);
  std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
  if (!keep_blanks) {
    key = StringTk::trim(key);
    value = StringTk::trim(value);
  }
  kv.erase(key);
  kv.emplace(std::move(key), std::move(value));
}

// Every line of the file, trimmed; empty lines and lines starting with "#"
// are skipped. A file that cannot be opened adds nothing.
inline void FromFile(const char* path, KeyValueMap& kv) {
  std::ifstream in(path);
  if (!in.is_open()) return;
  std::string line;
  while (std::getline(in, line)) {
    line = StringTk::trim(line);
    if (line.empty() || line[0] == '#') continue;
    FromStr(line, kv, false);
  }
}

// As FromFile over `length` bytes, but the skip test looks at the line as
// read: only an empty line or one whose very first byte is "#" is skipped.
inline void FromBuf(const char* buffer, int length, KeyValueMap& kv) {
  std::string data(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    FromStr(line, kv, false);
  }
}

// The text FromBuf reads back: one "key=value\n" line per entry in key
// order. A key that is empty or starts with "#" is written alone, since
// FromBuf would skip or mis-split a value behind it.
inline std::string ToBuf(const KeyValueMap& kv) {
  std::string text;
  for (const auto& [key, value] : kv) {
    text += key;
    if (!key.empty() && key[0] != '#') {
      text += '=';
      text += value;
    }
    text += '\n';
  }
  return text;
}

}  // namespace serde
