// s3link::BucketLink, the bucket-link record, with its configuration parts
// and s3link::LinkHistory, the record of one run of a link.
//
// Every string is unpadded. The record's own version word (current
// kCurrentVersion) selects its later fields: from version 2 the current
// history record; from 3 the import filter time; from 4 the cold time and the
// cleanup timer; from 6 the import flag, the export ETag scope and
// subject_to_s3. A reader takes the version from the wire, so a record of an
// older version reads and re-writes as it came. The one-byte switches
// (owned_by_agent in `flag`, import_all in `import_cfg.flag`, will_purge in
// `purge`, subject_to_s3) read any non-zero byte as set and write 1.
//
// Fields marked "in memory only" never travel: the management server neither
// receives nor returns them.
//
// Copies: a copy-constructed record is at kCurrentVersion whatever the
// source's, since every record the agent sends is; an assigned one keeps its
// own version. Neither copies the lock nor export_err (the error belongs to
// the export run of the record it was met on).
//
// Threading: the owner serialises access, except for the progress and
// history counters while a job's threads update them under `lock`.
#pragma once

#include <cstdint>
#include <string>

#include "common/threading/Mutex.h"
#include "common/toolkit/LormErr.h"
#include "net/messages/records/BucketLinkOp.h"
#include "net/messages/records/BucketLinkState.h"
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

// The counts of the events followed for one link: objects created or
// refreshed from put events, files removed from delete events. The record
// carries them as subscribe_progress_1 and _2.
struct SubscribeProgress {
  uint64_t put_count = 0;
  uint64_t delete_count = 0;
};

struct SubscribeConfig {
  static constexpr uint8_t kUnsubscribed = 0;
  static constexpr uint8_t kToConfirm = 1;
  static constexpr uint8_t kSubscribed = 2;

  uint8_t subscribe_state = kUnsubscribed;
  // The kind of S3 service posting the events (s3link::S3ServerType).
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
  static constexpr uint8_t kStateDeleted = BucketLinkState::kDeleted;
  // purge_timing: purge after the export, the only value this system sets.
  static constexpr uint8_t kPurgeAfterExport = 2;

  struct ImportConfig {
    uint32_t bucket_id = 0;
    uint8_t scope = 1;
    std::string prefix;
    std::string pattern;
    uint8_t load_type = 1;
    bool flag = false;          // import_all, from version 6
    uint32_t threads = 0;       // in memory only; 0: one per online processor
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
    uint32_t threads = 0;       // in memory only; 0: one per online processor
    uint32_t strip_count = 16;  // in memory only
  };

  BucketLink() = default;
  BucketLink(const BucketLink& other);
  BucketLink& operator=(const BucketLink& other);

  // Stores `id` as the working agent; 0 is reported through Assert and
  // stored all the same.
  void SetWorkingAgent(unsigned int id);
  void UnsetWorkingAgent() { working_agent = 0; }
  // Merges into this record the part of `other` that the request `op`
  // changes (the state with its binding flag, a progress with the history,
  // the configuration, the subscription; subscribe counts are added). Any
  // other request changes nothing and is logged at WARN.
  void Update(BucketLink& other, BucketLinkOp& op);
  // The log form: version, id, directory, state name, agent, the two
  // configurations (scopes, load type, name rule and ETag scope by name,
  // threads and strips), the progress counters, the cleanup rule and
  // subject_to_s3. It names no credential.
  std::string ToStr() const;

  // Guards the progress and history counters while a job's threads count.
  mutable SharedMutex lock;
  uint32_t version = kCurrentVersion;
  uint32_t link_id = 0;
  std::string root_dir;
  BucketLinkState state;
  bool flag = false;  // owned_by_agent: the job is bound to working_agent
  uint32_t working_agent = 0;
  ImportConfig import_cfg;
  ExportConfig export_cfg;
  SubscribeConfig subscribe_cfg;
  bool purge = false;  // will_purge
  uint8_t purge_timing = kPurgeAfterExport;
  uint64_t import_progress_1 = 0;
  uint64_t import_progress_2 = 0;
  uint64_t import_progress_3 = 0;
  std::string import_marker;
  uint64_t import_filter_time = 0;  // from version 3
  LormErr import_err = LormErr_OK;  // in memory only
  uint64_t export_progress_1 = 0;
  uint64_t export_progress_2 = 0;
  LormErr export_err = LormErr_OK;  // in memory only
  uint64_t subscribe_progress_1 = 0;
  uint64_t subscribe_progress_2 = 0;
  LinkHistory history;        // from version 2
  int64_t cold_time = 0;        // from version 4; seconds
  std::string cleanup_timer;    // from version 4
  bool subject_to_s3 = false;   // from version 6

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
