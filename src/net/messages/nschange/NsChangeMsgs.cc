// The log forms of the namespace-change requests.
#include <fmt/format.h>

#include "net/messages/nschange/MkDirMsg.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nschange/RemovalMsgs.h"
#include "net/messages/nschange/RenameMsg.h"
#include "net/messages/nschange/SetAttrMsg.h"
#include "net/messages/nschange/SetDirPatternMsg.h"

std::string MkDirMsg::ToStr() const {
  return fmt::format("(name={} fe={} pei={} u={} g={} m={} umask={})", name.View(), file_event.str(),
                     parent_info.Get().str(), uid, gid, mode, umask);
}

// Mode and mask print in decimal, so octal 0644 shows as 420. The name is a view, so its text must
// still be alive here. With no list marker set, the s3 part ends in a dot.
std::string MkFileWithPatternMsg::ToStr() const {
  return fmt::format("(name={} uid={} gid={} mode={} mask={} pei={} s3={}.{}.{}.{})", name.View(), uid, gid, mode,
                     mask, parent_info.Get().str(), bucket_link_id, object_key, object_size, list_marker);
}

std::string RmDirMsg::ToStr() const {
  return fmt::format("name={} fe={} pei={}", name, file_event.str(), parent_info.Get().str());
}

// entry_info is the message's own record, so it needs no Get(); only the mirrored form encodes it.
std::string UnlinkFileMsg::ToStr() const {
  return fmt::format("name={} fe={} ei={} pei={}", name, file_event.str(), entry_info.str(), parent_info.Get().str());
}

std::string RenameMsg::ToStr() const {
  return fmt::format("from={} to={} old_name={} new_name={} type={} fe={}", from_info.Get().str(),
                     to_info.Get().str(), old_name, new_name, entry_type, file_event.str());
}

// valid_attrs prints as a decimal bit mask: mode plus mtime, 0x1 | 0x8, shows as 9.
std::string SetAttrMsg::ToStr() const {
  return fmt::format("ei={} fe={} valid_attrs={}", entry_info.Get().str(), file_event.str(), valid_attrs);
}

// The pattern is left out, and uid is shown even when kWithUid is unset.
std::string SetDirPatternMsg::ToStr() const { return fmt::format("(uid={} ei={})", uid, entry_info.Get().str()); }
