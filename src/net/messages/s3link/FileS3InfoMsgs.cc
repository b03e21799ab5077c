/*
 * Builds the text of the three requests that update an entry's metadata.
 */
#include "net/messages/s3link/FileS3InfoMsgs.h"

#include <fmt/format.h>

// Here "key" shows kv_key, the table key, while the object's key is under "s3_key".
std::string SetFileS3InfoMsg::ToStr() const {
  return fmt::format("(layer={}, etag={}, s3_key={}, key={}, path={})", layer, etag, s3_key, kv_key, path);
}

std::string SetFileHotSizeMsg::ToStr() const {
  return fmt::format("(hot_size={})", hot_size);
}

std::string SetDentryMsg::ToStr() const {
  return fmt::format("(parent={} name={} linkid={})", entry_info.Get().str(), name, link_id);
}
