/*
 * Renders the listing request as text and hands over the listing answer's records.
 */
#include "net/messages/qos/QosMsgs.h"

#include <fmt/format.h>

#include <utility>

std::string ListQosInfoMsg::ToStr() const {
  return fmt::format("ei=(cnt={} time={} nid={}) query_type={} mnt_path={}", cnt, time, nid, query_type, mnt_path);
}

std::list<QosData> ListQosInfoRespMsg::TakeRecords() {
  std::list<QosData> records;
  if (query_type == kInlineRecord) {
    if (!qos.path.empty()) records.push_back(std::move(qos));
    return records;
  }
  // The swap leaves qos_list empty, so a second call returns no records.
  records.swap(qos_list);
  return records;
}
