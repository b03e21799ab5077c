/*
 * Formats a file event's path and caller ids as text.
 */
#include "net/messages/records/FileEvent.h"

#include <fmt/format.h>

std::string FileEvent::str() const {
  return fmt::format("(path={} pid={} uid={} gid={})", path, pid, uid, gid);
}
