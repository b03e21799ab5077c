// s3link::BucketLink, the bucket-link record, with its configuration parts
// and s3link::LinkHistory, the record of one run of a link.
//
// Every string is unpadded. The record's own version word (current
// kCurrentVersion) selects its later fields: from version 2 the current
// history record; from 3 the import filter time; from 4 the cold time and the
// cleanup timer; from 6 the import flag, the export ETag scope and
// subject_to_s3. A reader takes the version from the wire, so a record of an
// older version reads and re-writes as it came.
//
// Threading: plain values; the owner serialises access.
#pragma once

#include <cstdint>
#include <string>

#include "net/msg/Fields.h"

namespace s3link {

struct LinkHistory {
  uint8_t state = 0;
  std::string start_time;
  // "--" while the run goes on.
  std::string end_time = "--";
  uint64_t total = 0;
  uint64_t meta_success = 0;
  uint64_t meta_failed = 0;
  uint64_t data_success = 0;
  uint64_t data_failed = 0;
  uint64_t skipped = 0;
  uint32_t working_agent = 0;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->state % NoPad(obj->start_time) % NoPad(obj->end_time) % obj->total % obj->meta_success %
        obj->meta_failed % obj->data_success % obj->data_failed % obj->skipped % obj->working_agent;
  }
};

struct SubscribeConfig {
  uint8_t subscribe_state = 0;  // 0 unsubscribed, 1 to confirm, 2 subscribed
  uint8_t server_type = 0;
  std::string prefix;
  // The confirming test event's bucket and object; not part of the record's
  // wire form.
  std::string confirm_bucket;
  std::string confirm_object;

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->subscribe_state % obj->server_type % NoPad(obj->prefix);
  }
};

struct BucketLink {
  static constexpr uint32_t kCurrentVersion = 6;
  // state: the link is deleted; listings skip it.
  static constexpr uint8_t kStateDeleted = 8;
  // purge_timing: purge after the export, the only value this system sets.
  static constexpr uint8_t kPurgeAfterExport = 2;

  struct ImportConfig {
    uint32_t bucket_id = 0;
    uint8_t scope = 1;
    std::string prefix;
    std::string pattern;
    uint8_t load_type = 1;
    uint8_t flag = 0;           // from version 6
    uint32_t strip_count = 16;  // in memory only
  };
  struct ExportConfig {
    uint32_t bucket_id = 0;
    uint8_t scope = 3;
    std::string prefix;
    std::string pattern;
    uint8_t name_rule = 1;
    std::string suffix;
    uint8_t etag_scope = 0;     // from version 6
    uint32_t strip_count = 16;  // in memory only
  };

  uint32_t version = kCurrentVersion;
  uint32_t link_id = 0;
  std::string root_dir;
  uint8_t state = 0;
  uint8_t flag = 0;
  uint32_t working_agent = 0;
  ImportConfig import_cfg;
  ExportConfig export_cfg;
  SubscribeConfig subscribe_cfg;
  uint8_t purge = 0;
  uint8_t purge_timing = kPurgeAfterExport;
  uint64_t import_progress_1 = 0;
  uint64_t import_progress_2 = 0;
  uint64_t import_progress_3 = 0;
  std::string import_marker;
  uint64_t import_filter_time = 0;  // from version 3
  uint64_t export_progress_1 = 0;
  uint64_t export_progress_2 = 0;
  uint64_t subscribe_progress_1 = 0;
  uint64_t subscribe_progress_2 = 0;
  LinkHistory history;        // from version 2
  uint64_t cold_time = 0;     // from version 4
  std::string cleanup_timer;  // from version 4
  uint8_t subject_to_s3 = 0;  // from version 6

  template <typename This, typename Ctx>
  static void Encode(This obj, Ctx& ctx) {
    ctx % obj->version % obj->link_id % NoPad(obj->root_dir) % obj->state % obj->flag % obj->working_agent;
    ctx % obj->import_cfg.bucket_id % obj->import_cfg.scope % NoPad(obj->import_cfg.prefix) %
        NoPad(obj->import_cfg.pattern) % obj->import_cfg.load_type;
    if (obj->version >= 6) ctx % obj->import_cfg.flag;
    ctx % obj->export_cfg.bucket_id % obj->export_cfg.scope % NoPad(obj->export_cfg.prefix) %
        NoPad(obj->export_cfg.pattern) % obj->export_cfg.name_rule % NoPad(obj->export_cfg.suffix);
    if (obj->version >= 6) ctx % obj->export_cfg.etag_scope;
    ctx % obj->subscribe_cfg % obj->purge % obj->purge_timing;
    ctx % obj->import_progress_1 % obj->import_progress_2 % obj->import_progress_3 % NoPad(obj->import_marker);
    if (obj->version >= 3) ctx % obj->import_filter_time;
    ctx % obj->export_progress_1 % obj->export_progress_2 % obj->subscribe_progress_1 % obj->subscribe_progress_2;
    if (obj->version >= 2) ctx % obj->history;
    if (obj->version >= 4) ctx % obj->cold_time % NoPad(obj->cleanup_timer);
    if (obj->version >= 6) ctx % obj->subject_to_s3;
  }
};

}  // namespace s3link
