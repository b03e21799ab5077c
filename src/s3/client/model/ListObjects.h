// ListObjects (version 1): one page of the keys under a prefix, in key
// order, starting after a marker. No delimiter is sent, so every key under
// the prefix is listed, however many slashes it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "s3/client/Outcome.h"

namespace aws {

struct ListObjectsRequest {
  std::string bucket;
  // Always sent, also when empty.
  std::string prefix;
  // The page starts after this key; sent only when not empty.
  std::string marker;
  // The most keys of one page; unset leaves it to the store (1000).
  std::optional<uint32_t> max_keys;
};

struct ListedObject {
  std::string key;
  uint64_t size = 0;
  // Milliseconds since the epoch.
  int64_t last_modified_ms = 0;
  // As the store sent it, double quotes included.
  std::string etag;
};

struct ListObjectsResult {
  std::vector<ListedObject> contents;
  bool is_truncated = false;
  // As the store sent it; empty when it sent none (stores may leave it out
  // without a delimiter: the next page then starts after the last key).
  std::string next_marker;
};
using ListObjectsOutcome = Outcome<ListObjectsResult>;

}  // namespace aws
