/*
 * Parses a line-based text into a cluster description and keeps a running cluster's state in step
 * with the file it came from. ParseClusterDesc strips comments, splits each line into words and
 * hands them to ParseLine, which picks a parser by the first word. Lines may refer to buckets,
 * nodes and links named further up, so their order matters, and one bad line rejects the whole
 * text. The watcher applies the file once in its constructor and throws if that fails. After that
 * its thread polls for a changed file; a faulty change is reported and the state stays as it was.
 */
#include "cluster-sim/SimClusterFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net/sock/SocketTk.h"

namespace sim {

namespace {

// The parsers below compare these numbers as plain literals, as does RoleOfType, so a change here
// must be made there too.
std::optional<uint32_t> NodeTypeFromStr(const std::string& text) {
  if (text == "mds") return 1;
  if (text == "oss") return 2;
  if (text == "client") return 3;
  if (text == "mgr") return 4;
  return std::nullopt;
}

// Takes plain digits only, so signs and blanks are refused. The limit of 19 digits keeps stoull
// from throwing: the largest such number, 9999999999999999999, still fits 64 bits. When the value
// is above `max`, `*out` has been written all the same.
bool Number(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
  *out = std::stoull(text);
  return *out <= max;
}

// Bounds the number by the target type and writes `*out` only on success: 300 for a uint8_t
// returns false and leaves the old value. Negative values cannot be written at all.
template <typename T>
bool Num(const std::string& text, T* out) {
  uint64_t value = 0;
  if (!Number(text, static_cast<uint64_t>(std::numeric_limits<T>::max()), &value)) return false;
  *out = static_cast<T>(value);
  return true;
}

// "-" for none, else comma-separated numbers.
template <typename T>
bool NumList(const std::string& text, std::vector<T>* out) {
  out->clear();
  if (text == "-") return true;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    T value{};
    // An empty item fails here, so "1,,2" is refused. `out` may then hold the numbers before it;
    // callers drop the whole line.
    if (!Num(item, &value)) return false;
    out->push_back(value);
  }
  // Empty text yields no items and is refused, so an empty list has to be written as "-".
  return !out->empty();
}

bool HasBucket(const SimClusterDesc& desc, uint32_t id) {
  return std::any_of(desc.buckets.begin(), desc.buckets.end(), [id](const S3BucketCfg& b) { return b.bucket_id == id; });
}

// "-" for none (0), else the id of an earlier bucket line.
bool BucketRef(const std::string& text, const SimClusterDesc& desc, uint32_t* id) {
  *id = 0;
  if (text == "-") return true;
  return Num(text, id) && *id != 0 && HasBucket(desc, *id);
}

// "-" for the empty text.
std::string Text(const std::string& field) { return field == "-" ? std::string() : field; }

// bucket <id> <name> <host> [<access> <secret> [<region>]]. The keys come as a pair, so a line of
// five fields is refused. Ids start at 1, as 0 stands for "no bucket" in BucketRef, and must be
// unique.
bool ParseBucket(const std::vector<std::string>& f, SimClusterDesc* desc) {
  if (f.size() != 4 && f.size() != 6 && f.size() != 7) return false;
  S3BucketCfg bucket;
  if (!Num(f[1], &bucket.bucket_id) || bucket.bucket_id == 0 || HasBucket(*desc, bucket.bucket_id)) return false;
  bucket.bucket_name = f[2];
  bucket.host = f[3];
  for (auto [scheme, protocol] : {std::pair{"http://", S3BucketCfg::kHttp}, std::pair{"https://", S3BucketCfg::kHttps}}) {
    // A host without a scheme keeps the protocol S3BucketCfg starts with. The order of the two
    // schemes does not matter, as neither is a prefix of the other.
    if (bucket.host.rfind(scheme, 0) != 0) continue;
    bucket.host.erase(0, std::strlen(scheme));
    bucket.protocol = protocol;
  }
  // Checked after the scheme is cut off, so a host field that is nothing but a scheme is refused
  // too.
  if (bucket.host.empty()) return false;
  bucket.uri = S3BucketCfg::kPathStyle;
  bucket.type = static_cast<uint8_t>(S3LibraryType::kAws);
  if (f.size() >= 6) {
    bucket.access = f[4];
    bucket.secret = f[5];
  }
  if (f.size() == 7) bucket.region = f[6];
  desc->buckets.push_back(std::move(bucket));
  return true;
}

// tiering <id> <path> <bucket> <backup bucket or -> <cold> <timer or -> <policy or -> [state=<n>]
// [health=<n>]. The main bucket is required and both buckets must stand on earlier lines.
bool ParseTiering(const std::vector<std::string>& f, SimClusterDesc* desc) {
  if (f.size() < 8 || f.size() > 10) return false;
  S3TieringCfg tiering;
  // Valid ids run from 1 to kMaxTieringId - 1.
  if (!Num(f[1], &tiering.tid) || tiering.tid == 0 || tiering.tid >= SimTieringTable::kMaxTieringId) return false;
  tiering.path = f[2];
  if (tiering.path.empty() || tiering.path[0] != '/') return false;
  uint64_t cold = 0;
  // `cold` is read unsigned and stored signed, hence the bound of INT64_MAX.
  if (!Num(f[3], &tiering.buckets.bucket_id) || !HasBucket(*desc, tiering.buckets.bucket_id) ||
      !BucketRef(f[4], *desc, &tiering.buckets.backup_bucket_id) || !Number(f[5], INT64_MAX, &cold)) {
    return false;
  }
  tiering.cold = static_cast<int64_t>(cold);
  tiering.timer = Text(f[6]);
  tiering.policy = Text(f[7]);
  for (size_t i = 8; i < f.size(); ++i) {
    // The optional words may come in either order. The one called health is stored as the buckets'
    // sync_state.
    if (f[i].starts_with("state=")) {
      if (!Num(f[i].substr(6), &tiering.buckets.bucket_state)) return false;
    } else if (!f[i].starts_with("health=") || !Num(f[i].substr(7), &tiering.buckets.sync_state)) {
      return false;
    }
  }
  // Both the id and the path must be unique among the tierings, so either one identifies a single
  // line.
  for (const S3TieringCfg& other : desc->tierings)
    if (other.tid == tiering.tid || other.path == tiering.path) return false;
  desc->tierings.push_back(std::move(tiering));
  return true;
}

// tiering-run <tiering id> <current|history> <status> <start> <end> <total>
//             [<success> <failed> <noent> <beused>], times in seconds since
// the epoch.
bool ParseTieringRun(const std::vector<std::string>& f, SimClusterDesc* desc) {
  // The four counts at the end are given together or not at all, so 7 and 11 are the only valid
  // lengths.
  if (f.size() != 7 && f.size() != 11) return false;
  SimTieringRun entry;
  TieringRecord& run = entry.run;
  if (f[2] != "current" && f[2] != "history") return false;
  // The op is kept beside the record to tell the two sorts of run apart: 1 for current, 2 for
  // history.
  entry.op = f[2] == "current" ? 1 : 2;
  uint64_t start = 0;
  uint64_t end = 0;
  if (!Num(f[1], &run.tiering_id) || !Num(f[3], &run.status) || !Number(f[4], INT64_MAX, &start) ||
      !Number(f[5], INT64_MAX, &end) || !Num(f[6], &run.total)) {
    return false;
  }
  if (f.size() == 11 && (!Num(f[7], &run.success) || !Num(f[8], &run.failed) || !Num(f[9], &run.noent) ||
                         !Num(f[10], &run.beused))) {
    return false;
  }
  run.start_time = static_cast<int64_t>(start);
  run.end_time = static_cast<int64_t>(end);
  // The tiering id is not compared with the tiering lines, so a run may stand before its tiering
  // or without one.
  desc->tiering_runs.push_back(entry);
  return true;
}

// tiering-level <tiering id> <local|s3> <file size> <cold seconds> <file count>
bool ParseTieringLevel(const std::vector<std::string>& f, SimClusterDesc* desc) {
  if (f.size() != 6 || (f[2] != "local" && f[2] != "s3")) return false;
  TieringFileStatisticCfg level;
  if (!Num(f[1], &level.tiering_id) || !Num(f[3], &level.file_size) || !Num(f[4], &level.cold_time) ||
      !Num(f[5], &level.file_num)) {
    return false;
  }
  // The first line for an id creates its statistics; later ones append, so each list keeps the
  // order of the text.
  SimFileStats& stats = desc->tiering_levels[level.tiering_id];
  (f[2] == "local" ? stats.local : stats.s3).push_back(level);
  return true;
}

// tiering-recover <tiering id> <full|increase> <status> <start> <end> <total>
//                 <error> <success>, times in seconds since the epoch.
bool ParseTieringRecover(const std::vector<std::string>& f, SimClusterDesc* desc) {
  // All nine fields are required, and any second word but the two named ones is refused.
  if (f.size() != 9 || (f[2] != "full" && f[2] != "increase")) return false;
  S3TieringResyncInfo info;
  info.full_recover = f[2] == "full";
  uint64_t start = 0;
  uint64_t end = 0;
  // Both times are read unsigned up to INT64_MAX, so the signed casts below keep their value.
  if (!Num(f[1], &info.tiering_id) || !Num(f[3], &info.status) || !Number(f[4], INT64_MAX, &start) ||
      !Number(f[5], INT64_MAX, &end) || !Num(f[6], &info.total_work) || !Num(f[7], &info.error_work) ||
      !Num(f[8], &info.success_work)) {
    return false;
  }
  info.start_time = static_cast<int64_t>(start);
  info.end_time = static_cast<int64_t>(end);
  desc->tiering_recovers.push_back(info);
  return true;
}

// link <id> <root dir> <import bucket or -> <export bucket or -> [state=<n>] [subscribe=...]
// [agent=<id>]. Either bucket may be left out, even both; one that is given must stand on an
// earlier line.
bool ParseLink(const std::vector<std::string>& f, SimClusterDesc* desc) {
  if (f.size() < 5 || f.size() > 8) return false;
  s3link::BucketLink link;
  if (!Num(f[1], &link.link_id) || link.link_id == 0 || !BucketRef(f[3], *desc, &link.import_cfg.bucket_id) ||
      !BucketRef(f[4], *desc, &link.export_cfg.bucket_id)) {
    return false;
  }
  link.root_dir = f[2];
  if (link.root_dir.empty() || link.root_dir[0] != '/') return false;
  for (size_t i = 5; i < f.size(); ++i) {
    if (f[i].starts_with("state=")) {
      // Read as a uint8_t, so a state above 255 is refused.
      uint8_t state = 0;
      if (!Num(f[i].substr(6), &state)) return false;
      link.state = state;
    } else if (f[i].starts_with("subscribe=")) {
      // subscribe=<server type>[:<prefix>]: a confirmed subscription.
      const std::string value = f[i].substr(10);
      const size_t colon = value.find(':');
      s3link::SubscribeConfig& sub = link.subscribe_cfg;
      // Without a colon substr takes the whole value. "2:logs/" gives server type 2 and prefix
      // "logs/"; a colon further on belongs to the prefix. Type 0 is refused.
      if (!Num(value.substr(0, colon), &sub.server_type) || sub.server_type == 0) return false;
      if (colon != std::string::npos) sub.prefix = value.substr(colon + 1);
      sub.subscribe_state = s3link::SubscribeConfig::kSubscribed;
    } else if (f[i].starts_with("agent=")) {
      if (!Num(f[i].substr(6), &link.working_agent) || link.working_agent == 0) return false;
    } else {
      return false;
    }
  }
  // Link ids must be unique, because ParseLinkRun finds its link by id alone.
  for (const s3link::BucketLink& other : desc->links)
    if (other.link_id == link.link_id) return false;
  desc->links.push_back(std::move(link));
  return true;
}

// A run record's time: "T" stands for the blank between date and time.
std::string LinkRunTime(std::string text) {
  // Fields are split at white space, so a time with a blank in it could not be one field. Every
  // capital T is replaced, not just the one after the date.
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

bool ParseLinkRun(const std::vector<std::string>& f, SimClusterDesc* desc) {
  // link-run <link id> <current, import or export> <state> <start> <end> <total> [<success>
  // <failed>]. The last two come as a pair.
  if (f.size() != 7 && f.size() != 9) return false;
  uint32_t id = 0;
  s3link::LinkHistory run;
  if (!Num(f[1], &id) || !Num(f[3], &run.state) || !Num(f[6], &run.total)) return false;
  if (f.size() == 9 && (!Num(f[7], &run.data_success) || !Num(f[8], &run.data_failed))) return false;
  run.start_time = LinkRunTime(f[4]);
  run.end_time = LinkRunTime(f[5]);
  auto link = std::find_if(desc->links.begin(), desc->links.end(),
                           [id](const s3link::BucketLink& l) { return l.link_id == id; });
  // The link has to stand on an earlier line, as a current run is written into it.
  if (link == desc->links.end()) return false;
  // A current run lives in the link itself, so a second such line replaces the first. Import and
  // export runs are collected in link_runs, in the order of the text.
  if (f[2] == "current") {
    link->history = run;
    return true;
  }
  if (f[2] != "import" && f[2] != "export") return false;
  desc->link_runs.push_back({id, f[2] == "import", run});
  return true;
}

// The role that serves nodes of a type.
std::optional<SimRole> RoleOfType(uint32_t type) {
  // Clients (3) have no role here, which is why a node line handles their "own" port separately
  // through client_port.
  if (type == 1) return SimRole::kMds;
  if (type == 2) return SimRole::kOss;
  if (type == 4) return SimRole::kMgr;
  return std::nullopt;
}

bool PatternType(const std::string& text, uint32_t* type) {
  const char* const kNames[] = {"raid0", "mirror", "standby", "ec"};
  // The type is the name's index plus one: "standby" at index 2 gives 3. An unknown name leaves
  // `*type` alone.
  for (uint32_t i = 0; i < 4; ++i) {
    if (text != kNames[i]) continue;
    *type = i + 1;
    return true;
  }
  return false;
}

// "<data>,<parity>,<block size>".
bool EcGeometry(const std::string& text, SimPatternDesc* pattern) {
  std::vector<uint32_t> values;
  // All three numbers are required: "4,2,65536" gives 4 data, 2 parity and a block size of 65536.
  if (!NumList(text, &values) || values.size() != 3) return false;
  pattern->ec_data = values[0];
  pattern->ec_parity = values[1];
  pattern->ec_block_size = values[2];
  return true;
}

// The optional words of an entry line.
bool EntryOptions(const std::vector<std::string>& f, size_t first, SimEntryDesc* entry) {
  for (size_t i = first; i < f.size(); ++i) {
    const std::string& word = f[i];
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    // A word without "=" gets an empty value, which Num and the other value parsers refuse;
    // "mirrored" is the one word valid without a value.
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    // The branches below have empty bodies because their conditions already store the value. When
    // a value does not parse, its condition is false, no later key matches, and the word ends at
    // the final return false. A chunk size of 0 is refused the same way.
    if (word == "mirrored") {
      entry->mirrored = true;
    } else if (key == "tiering" && Num(value, &entry->tiering_id)) {
    } else if (key == "link" && Num(value, &entry->bucket_link_id)) {
    } else if (key == "project" && Num(value, &entry->project_id)) {
    } else if (key == "pattern" && PatternType(value, &entry->pattern.type)) {
    } else if (key == "chunk" && Num(value, &entry->pattern.chunk_size) && entry->pattern.chunk_size != 0) {
    } else if (key == "pool" && Num(value, &entry->pattern.pool_id)) {
    } else if (key == "count" && Num(value, &entry->pattern.default_nr_osds)) {
    } else if (key == "osds" && NumList(value, &entry->pattern.osds)) {
    } else if (key == "ec" && EcGeometry(value, &entry->pattern)) {
    } else if (key == "location" && Num(value, &entry->data_location)) {
    } else {
      return false;
    }
  }
  return true;
}

// The most files one entry-files line makes. The namespace counts the ids
// of the description's entries from 1 and those of made entries from
// 0x100000: a description must stay below that in all.
constexpr uint32_t kMaxEntryFiles = 500000;

// The last parser ParseLine tries, so an unknown first word is refused here. A known one with the
// wrong number of fields also falls through to the final return.
bool ParseNamespaceLine(const std::vector<std::string>& f, SimClusterDesc* desc) {
  const std::string& kind = f[0];
  if (kind == "mds-root" && (f.size() == 2 || (f.size() == 3 && f[2] == "mirrored"))) {
    // The field count alone decides, as the condition above has already checked that a third field
    // reads "mirrored".
    desc->mds_root_mirrored = f.size() == 3;
    return Num(f[1], &desc->mds_root) && desc->mds_root != 0;
  }
  if (kind == "entry" && f.size() >= 4 && (f[1] == "dir" || f[1] == "file") && !f[2].empty() && f[2][0] == '/') {
    SimEntryDesc entry;
    // Entry types are 1 for a directory and 2 for a file; the files of an entry-files line are
    // given 2 as well.
    entry.type = f[1] == "dir" ? 1 : 2;
    entry.path = f[2];
    if (!Num(f[3], &entry.owner) || !EntryOptions(f, 4, &entry)) return false;
    desc->entries.push_back(entry);
    return true;
  }
  // entry-files <dir> <prefix> <count> <owner> [options]. A prefix with a slash is refused, so the
  // files lie directly in the directory.
  if (kind == "entry-files" && f.size() >= 5 && !f[1].empty() && f[1][0] == '/' &&
      f[2].find('/') == std::string::npos) {
    // The owner and options go into `shape`, one pattern for all files of the line, so the options
    // are those of an entry line.
    SimEntryFiles files;
    files.dir = f[1];
    files.prefix = f[2];
    files.shape.type = 2;
    if (!Num(f[3], &files.count) || files.count == 0 || files.count > kMaxEntryFiles ||
        !Num(f[4], &files.shape.owner) || !EntryOptions(f, 5, &files.shape))
      return false;
    desc->entry_files.push_back(std::move(files));
    return true;
  }
  // quota-dir <path> <project id>. The path is not compared with the entry lines.
  if (kind == "quota-dir" && f.size() == 3 && !f[1].empty() && f[1][0] == '/') {
    SimQuotaDir dir;
    dir.path = f[1];
    if (!Num(f[2], &dir.project_id)) return false;
    desc->quota_dirs.push_back(dir);
    return true;
  }
  return false;
}

// "name=value" at f[i] into `out`; false when f[i] is not of that name.
template <typename T>
bool Option(const std::string& word, const std::string& name, T* out, bool* ok) {
  // The return value says whether the name fits, `*ok` whether the number does, and callers must
  // look at both. "expire=x" asked for "expire" returns true with `*ok` false; with another name
  // it returns false and `*ok` is untouched.
  if (!word.starts_with(name + "=")) return false;
  *ok = Num(word.substr(name.size() + 1), out);
  return true;
}

// Gets every line whose first word starts with "recycle", which takes in "recycled" and
// "recycled-result".
bool ParseRecycleLine(const std::vector<std::string>& f, SimClusterDesc* desc) {
  const std::string& kind = f[0];
  if (kind == "recycle-bin" && f.size() >= 3 && !f[2].empty() && f[2][0] == '/') {
    recycle::Recycle bin;
    bin.path = f[2];
    bool ok = Num(f[1], &bin.id) && bin.id != 0;
    // `ok` carries a bad value out of the loop: the loop stops at the first one, and the check
    // after it refuses the line.
    for (size_t i = 3; ok && i < f.size(); ++i) {
      uint32_t days = 0;
      std::vector<uint64_t> used;
      if (f[i].starts_with("used=")) {
        // Exactly two numbers, inodes then space. The extra bound is needed because NumList lets
        // through 19-digit values up to 9999999999999999999, while the signed fields end at
        // 9223372036854775807.
        ok = NumList(f[i].substr(5), &used) && used.size() == 2 &&
             std::all_of(used.begin(), used.end(), [](uint64_t n) { return n <= INT64_MAX; });
        if (ok) {
          bin.inode_used = static_cast<int64_t>(used[0]);
          bin.space_used = static_cast<int64_t>(used[1]);
        }
      } else if (Option(f[i], "expire", &days, &ok)) {
        bin.expire_time = days;
      } else if (!Option(f[i], "threads", &bin.threads, &ok)) {
        return false;
      }
    }
    if (!ok) return false;
    desc->recycle_bins.push_back(bin);
    return true;
  }
  // recycle-task <id> <type> <bin id> <path or -> [eid=<id>] [owner=<id>]. The bin id is not
  // compared with the bins described so far.
  if (kind == "recycle-task" && f.size() >= 5 && f.size() <= 7) {
    static const std::map<std::string, uint8_t> kTypes = {{"recover", recycle::RecycleTask::kRecover},
                                                          {"delete-file", recycle::RecycleTask::kDeleteFile},
                                                          {"delete-recycle", recycle::RecycleTask::kDeleteRecycle},
                                                          {"unknown", recycle::RecycleTask::kUnknownType}};
    recycle::RecycleTask task;
    auto type = kTypes.find(f[2]);
    if (type == kTypes.end() || !Num(f[1], &task.task_id) || task.task_id == 0 || !Num(f[3], &task.recycle_id))
      return false;
    task.task_type = type->second;
    // The line has no word for a status, so each described task starts out in the queue.
    task.task_status = recycle::RecycleTask::kInQueue;
    task.target_path = f[4] == "-" ? "" : f[4];
    for (size_t i = 5; i < f.size(); ++i) {
      bool ok = true;
      if (f[i].starts_with("eid=")) {
        task.eid = f[i].substr(4);
      } else if (!Option(f[i], "owner", &task.owner_mds_id, &ok) || !ok) {
        return false;
      }
    }
    desc->recycle_tasks.push_back(task);
    return true;
  }
  // recycle-result <message type> <op or -> <result>. With "-" the op stays kAnyOp. A later line
  // with the same type and op replaces the earlier result.
  if (kind == "recycle-result" && f.size() == 4) {
    uint16_t type = 0;
    int32_t op = SimResultScript::kAnyOp;
    int32_t result = 0;
    if (!Num(f[1], &type) || (f[2] != "-" && !Num(f[2], &op)) || !Num(f[3], &result)) return false;
    desc->recycle_results[{type, op}] = result;
    return true;
  }
  if (kind == "recycled-result" && f.size() == 3) {
    uint32_t target = 0;
    int32_t result = 0;
    if (!Num(f[1], &target) || !Num(f[2], &result)) return false;
    desc->recycled_target_results[target] = result;
    return true;
  }
  // recycled <bin> <key> <eid> <path> <node> [owner=<id>].
  if (kind == "recycled" && f.size() >= 6 && f.size() <= 7) {
    SimRecycledEntry entry;
    entry.key = f[2];
    entry.kv.eid = f[3];
    entry.kv.path = f[4];
    if (!Num(f[1], &entry.bin) || !Num(f[5], &entry.node)) return false;
    // The owner defaults to the node that holds the entry. This has to come before the option is
    // read, or it would overwrite an explicit owner.
    entry.kv.owner_mds_id = entry.node;
    bool ok = true;
    if (f.size() == 7 && (!Option(f[6], "owner", &entry.kv.owner_mds_id, &ok) || !ok)) return false;
    desc->recycled.push_back(entry);
    return true;
  }
  return false;
}

// "task <id> <type> <op> <status> <load id> [path=<path>] [threads=<n>]
// [agent=<id>]": a background task of the task table.
// Task times are nanoseconds since the epoch; the latest time in seconds
// that fits the record.
constexpr int64_t kNanosPerSecond = 1000000000;
// This comes to 9223372036 seconds; times 1000000000 that is still below the int64_t maximum,
// while one second more would overflow.
constexpr uint64_t kMaxTaskSeconds = std::numeric_limits<int64_t>::max() / kNanosPerSecond;

// Besides the words above it takes progress=<total>,<success>,<failed>, start=<seconds> and
// end=<seconds>. Type and op are looked up separately, so any pairing of the two is accepted.
bool ParseTaskLine(const std::vector<std::string>& f, SimClusterDesc* desc) {
  static const std::map<std::string, uint32_t> kTypes = {{"bucketlink", 1}, {"tiering", 2}, {"projectquota", 3}};
  static const std::map<std::string, uint32_t> kOps = {{"preload", 1}, {"addquota", 2}, {"deletequota", 3}};
  static const std::map<std::string, uint32_t> kStates = {
      {"wait", 1}, {"running", 2}, {"success", 3}, {"failed", 4}, {"abort", 5}};
  if (f.size() < 6) return false;
  auto type = kTypes.find(f[2]);
  auto op = kOps.find(f[3]);
  auto status = kStates.find(f[4]);
  task::Task t;
  if (type == kTypes.end() || op == kOps.end() || status == kStates.end() || !Num(f[1], &t.id) || t.id == 0 ||
      !Num(f[5], &t.load_id))
    return false;
  t.type = static_cast<task::TaskType>(type->second);
  // Must be set before the options are read, since the op decides which field path= goes to.
  t.op = static_cast<task::TaskOp>(op->second);
  t.status = static_cast<task::TaskStatus>(status->second);
  for (size_t i = 6; i < f.size(); ++i) {
    bool ok = true;
    uint64_t seconds = 0;
    std::vector<uint64_t> counts;
    if (f[i].starts_with("path=")) {
      // A quota task carries its path in its op data; only a preload's
      // record has a path of its own.
      const std::string path = f[i].substr(5);
      if (t.op == task::TaskOp::kAddQuota) {
        t.add_quota.path = path;
      } else if (t.op == task::TaskOp::kDeleteQuota) {
        t.delete_quota.path = path;
      } else {
        t.path = path;
      }
    } else if (f[i].starts_with("progress=")) {
      // All three counts are required: "10,7,1" means 10 in total, 7 succeeded and 1 failed.
      if (!NumList(f[i].substr(9), &counts) || counts.size() != 3) return false;
      t.total = counts[0];
      t.success = counts[1];
      t.failed = counts[2];
    } else if (f[i].starts_with("start=") || f[i].starts_with("end=")) {
      const bool start = f[i].starts_with("start=");
      // The bound is checked before the multiplication below, which could otherwise overflow.
      if (!Option(f[i], start ? "start" : "end", &seconds, &ok) || !ok || seconds > kMaxTaskSeconds) return false;
      (start ? t.start : t.end) = static_cast<int64_t>(seconds) * kNanosPerSecond;
    } else if ((!Option(f[i], "threads", &t.threads, &ok) && !Option(f[i], "agent", &t.agent_id, &ok)) || !ok) {
      // Reached when the word is neither "threads" nor "agent", or when its number does not fit.
      // "agent" is tried only if the name is not "threads".
      return false;
    }
  }
  desc->tasks.push_back(t);
  return true;
}

// "sample=<numbers>" (no CIDR) or "cidr-sample=<cidr>:<numbers>" into the
// CIDR and the numbers.
bool SampleWord(const std::string& word, std::string* cidr, std::string* numbers) {
  // `cidr` is left as it was here, so the caller has to pass in an empty string to tell the two
  // forms apart.
  if (word.starts_with("sample=")) {
    *numbers = word.substr(7);
    return true;
  }
  const std::string prefix = "cidr-sample=";
  // The first colon ends the CIDR, so one that contains colons itself cannot be written.
  const size_t colon = word.find(':');
  // A colon right behind the prefix means an empty CIDR. It is refused because the caller takes an
  // empty CIDR for a plain sample.
  if (!word.starts_with(prefix) || colon == std::string::npos || colon == prefix.size()) return false;
  *cidr = word.substr(prefix.size(), colon - prefix.size());
  *numbers = word.substr(colon + 1);
  return true;
}

// Each branch tests the first word together with the field count, so a known word with too many or
// too few fields runs on to ParseNamespaceLine and is refused there. On false `desc` may be partly
// changed; the caller must discard it.
bool ParseLine(const std::vector<std::string>& f, const RolePort& role_port, const ServerPort& server_port,
               const ClientPort& client_port, SimClusterDesc* desc) {
  const std::string& kind = f[0];
  if (kind == "node" && f.size() >= 4 && f.size() <= 7) {
    SimNodeDesc node;
    // The RDMA NIC, when given, is the last field.
    std::vector<std::string> rest(f);
    // Five fields are needed at least, so that a node's name in the fourth is never taken for the
    // NIC. Removing the word lets the rest be read by fixed positions.
    if (rest.size() >= 5 && rest.back().rfind("rdma=", 0) == 0) {
      IpAddr addr;
      node.rdma_address = rest.back().substr(5);
      if (!SocketTk::IpstrToAddr(node.rdma_address.c_str(), &addr) || addr.type != IPADDR_IPV4) return false;
      rest.pop_back();
    }
    // Seven fields are valid only with an RDMA word among them, and that one is gone by now.
    if (rest.size() > 6) return false;
    auto type = NodeTypeFromStr(rest[1]);
    if (!type || !Num(rest[2], &node.id)) return false;
    node.type = *type;
    node.name = rest[3];
    // The port is "-" for none, "own", the name of a role, or a number, tried in this order.
    if (rest.size() >= 5 && rest[4] != "-") {
      if (rest[4] == "own" && node.type == 3) {
        // Resolved below, once the client's address is known.
        if (!client_port) return false;
      } else if (rest[4] == "own") {
        auto role = RoleOfType(node.type);
        if (!role || !server_port) return false;
        node.tcp_port = server_port(*role, node.id);
      } else if (auto role = SimRoleFromStr(rest[4])) {
        // Without a role_port callback a role name is still valid and gives port 0.
        node.tcp_port = role_port ? role_port(*role) : 0;
      } else if (!Num(rest[4], &node.tcp_port)) {
        return false;
      }
    }
    if (rest.size() == 6) {
      IpAddr addr;
      if (!SocketTk::IpstrToAddr(rest[5].c_str(), &addr)) return false;
      node.address = rest[5];
    }
    if (node.type == 3) node.client_uuid = "uuid-" + node.name;
    // Has to wait until the address field is read, since client_port needs the address; without
    // one the loopback address is used. A returned port of 0 refuses the line.
    if (node.type == 3 && rest.size() >= 5 && rest[4] == "own") {
      node.udp_port = client_port(node.id, node.address.empty() ? "127.0.0.1" : node.address);
      if (node.udp_port == 0) return false;
    }
    desc->nodes.push_back(node);
    return true;
  }
  // version <node id> <text>. Sets the text on every earlier node with that id, whatever its type,
  // and fails if there is none.
  if (kind == "version" && f.size() == 3) {
    uint32_t id = 0;
    if (!Num(f[1], &id)) return false;
    bool found = false;
    for (SimNodeDesc& node : desc->nodes) {
      if (node.id != id) continue;
      node.version_text = f[2];
      found = true;
    }
    return found;
  }
  if (kind == "nic" && (f.size() == 5 || f.size() == 6)) {
    uint32_t id = 0;
    if (!Num(f[1], &id)) return false;
    SimNodeDesc* owner = nullptr;
    for (SimNodeDesc& node : desc->nodes) {
      // The loop does not stop at the first match, so when several nodes share the id, the last
      // one described gets the NIC.
      if (node.id == id) owner = &node;
    }
    IpAddr addr;
    if (!owner || !SocketTk::IpstrToAddr(f[2].c_str(), &addr)) return false;
    SimNicDesc nic;
    nic.address = f[2];
    if (f[3] == "rdma") {
      nic.type = NICADDRTYPE_RDMA;
    } else if (f[3] != "tcp") {
      return false;
    }
    // Only "down" sets a state; "up" keeps the one a SimNicDesc starts with.
    if (f[4] == "down") {
      nic.state = 1;
    } else if (f[4] != "up") {
      return false;
    }
    // Without a sixth field the NIC keeps its initial mode, just as with "listen".
    if (f.size() == 6) {
      if (f[5] == "refuse") {
        nic.mode = SimAddrMode::kRefuse;
      } else if (f[5] == "silent") {
        nic.mode = SimAddrMode::kSilent;
      } else if (f[5] == "unanswered") {
        nic.mode = SimAddrMode::kUnanswered;
      } else if (f[5] != "listen") {
        return false;
      }
    }
    owner->nics.push_back(nic);
    return true;
  }
  if (kind == "osd" && f.size() == 5) {
    SimOsdDesc osd;
    if (!Num(f[1], &osd.osd_id) || !Num(f[2], &osd.node_id) || !Num(f[3], &osd.reach) ||
        !Num(f[4], &osd.consistency)) {
      return false;
    }
    desc->osds.push_back(osd);
    return true;
  }
  // mds-state <id> <reach> <consistency>. Shares the record of the osd lines; as there is no
  // separate node field, the id serves as both target and node.
  if (kind == "mds-state" && f.size() == 4) {
    SimOsdDesc state;
    if (!Num(f[1], &state.osd_id) || !Num(f[2], &state.reach) || !Num(f[3], &state.consistency)) return false;
    state.node_id = state.osd_id;
    desc->mds_states.push_back(state);
    return true;
  }
  if (kind == "group" && f.size() == 5) {
    SimMirrorGroup group;
    if (!Num(f[2], &group.group_id) || !Num(f[3], &group.master) || !Num(f[4], &group.slave)) return false;
    // The three sorts of group go to separate lists, so the same group id may appear in each of
    // them.
    if (f[1] == "mds") {
      desc->mds_groups.push_back(group);
    } else if (f[1] == "oss") {
      desc->oss_groups.push_back(group);
    } else if (f[1] == "standby") {
      desc->standby_groups.push_back(group);
    } else {
      return false;
    }
    return true;
  }
  if (kind == "ec" && f.size() == 6) {
    uint16_t id = 0;
    ECGroup group;
    if (!Num(f[1], &id) || !Num(f[2], &group.data_count) || !Num(f[3], &group.parity_count) ||
        !Num(f[4], &group.master) || !NumList(f[5], &group.osd_ids)) {
      return false;
    }
    // The ids and the groups are two parallel lists: both are pushed together, so an index means
    // the same group in each.
    desc->ec_group_ids.push_back(id);
    desc->ec_groups.push_back(group);
    return true;
  }
  if (kind == "pool" && f.size() == 6) {
    SimPoolDesc pool;
    // The three lists may each be "-", but their fields must be there. Their ids are not compared
    // with osd, group or ec lines.
    if (!Num(f[1], &pool.pool_id) || !NumList(f[3], &pool.osds) || !NumList(f[4], &pool.mirror_groups) ||
        !NumList(f[5], &pool.ec_groups)) {
      return false;
    }
    // Fields end at white space, so a description is a single word.
    pool.description = f[2];
    desc->pools.push_back(pool);
    return true;
  }
  if ((kind == "osd-size" || kind == "mds-size") && (f.size() == 4 || f.size() == 6)) {
    SimOsdSize size;
    // Both sorts of line share one list, and the node type tells their ids apart. The inode
    // figures are optional but come as a pair.
    size.node_type = kind == "mds-size" ? 1 : 2;
    if (!Num(f[1], &size.osd_id) || !Num(f[2], &size.total_space) || !Num(f[3], &size.free_space)) return false;
    if (f.size() == 6 && (!Num(f[4], &size.total_inodes) || !Num(f[5], &size.free_inodes))) return false;
    desc->osd_sizes.push_back(size);
    return true;
  }
  if (kind == "capacity" && f.size() == 4) {
    SimCapacityClasses entry;
    auto type = NodeTypeFromStr(f[1]);
    // Only mds and oss are accepted, though NodeTypeFromStr knows two more.
    if (!type || (*type != 1 && *type != 2) || !Num(f[2], &entry.id) || !NumList(f[3], &entry.classes)) return false;
    for (uint8_t c : entry.classes) {
      // Classes run from 0 to 3; a single value above that refuses the line.
      if (c > 3) return false;
    }
    entry.node_type = *type;
    desc->capacity_classes.push_back(std::move(entry));
    return true;
  }
  if (kind == "client-stats" && (f.size() == 7 || f.size() == 8)) {
    SimClientStats client;
    auto type = NodeTypeFromStr(f[1]);
    if (!type || (*type != 1 && *type != 2) || !Num(f[2], &client.node_id) || !NumList(f[6], &client.counters)) {
      return false;
    }
    // The steps may be fewer than the counters but not more: with three counters "step=1,2" is
    // valid and "step=1,2,3,4" is not.
    if (f.size() == 8 && (!f[7].starts_with("step=") || !NumList(f[7].substr(5), &client.step) ||
                          client.step.size() > client.counters.size())) {
      return false;
    }
    client.node_type = *type;
    client.address = f[3];
    client.cidr = f[4] == "-" ? "" : f[4];
    client.uuid = f[5] == "-" ? "" : f[5];
    for (const SimClientStats& other : desc->client_stats) {
      bool same_server = other.node_type == client.node_type && other.node_id == client.node_id;
      // All clients of one server must have equally many counters. Each line is compared with the
      // earlier ones as it comes, so the rule holds for the finished list.
      if (same_server && other.counters.size() != client.counters.size()) return false;
    }
    desc->client_stats.push_back(std::move(client));
    return true;
  }
  if (kind == "sla" && f.size() == 4 && !f[2].empty()) {
    // Reported by a client of an earlier node line that answers SLA
    // requests: the agent must know it as the sender.
    SimSlaReport report;
    std::vector<uint64_t> figures;
    // Exactly eight figures, which the array below assigns by position.
    if (!Num(f[1], &report.client_id) || !NumList(f[3], &figures) || figures.size() != 8) return false;
    const bool answers = std::any_of(desc->nodes.begin(), desc->nodes.end(), [&report](const SimNodeDesc& node) {
      return node.type == 3 && node.id == report.client_id && node.udp_port != 0;
    });
    if (!answers) return false;
    SlaData& d = report.data;
    d.path = f[2];
    // This order is the order of the numbers in the text. The pointers lead into `report`, so they
    // must be used before it is moved away.
    uint64_t* fields[] = {&d.total_rb, &d.total_wb, &d.total_rs, &d.total_ws, &d.rbps, &d.wbps, &d.riops, &d.wiops};
    for (size_t i = 0; i < figures.size(); ++i) *fields[i] = figures[i];
    desc->sla_reports.push_back(std::move(report));
    return true;
  }
  if (kind == "server-stats" && f.size() >= 4) {
    SimServerStatsDesc stats;
    // Both lists are read as 64-bit numbers; the three in `u32` are checked against the 32-bit
    // limit further down before they are narrowed.
    std::vector<uint64_t> u32, u64;
    if (!Num(f[1], &stats.node_id) || !NumList(f[2], &u32) || u32.size() != 3 || !NumList(f[3], &u64) ||
        u64.size() != 4) {
      return false;
    }
    const bool server = std::any_of(desc->nodes.begin(), desc->nodes.end(), [&stats](const SimNodeDesc& node) {
      return (node.type == 1 || node.type == 2) && node.id == stats.node_id;
    });
    // The node must be an mds or oss of an earlier line; a client or manager with the same id does
    // not count.
    if (!server) return false;
    for (size_t i = 0; i < 3; ++i) {
      if (u32[i] > std::numeric_limits<uint32_t>::max()) return false;
      stats.u32[i] = static_cast<uint32_t>(u32[i]);
    }
    for (size_t i = 0; i < 4; ++i) stats.u64[i] = u64[i];
    for (size_t i = 4; i < f.size(); ++i) {
      std::vector<uint64_t> v;
      // Declared inside the loop so that each word starts with an empty CIDR; one left from an
      // earlier word would send a plain sample to that CIDR's list.
      std::string cidr;
      std::string numbers;
      if (f[i].starts_with("as=")) {
        if (!Num(f[i].substr(3), &stats.answered_id)) return false;
      } else if (SampleWord(f[i], &cidr, &numbers) && NumList(numbers, &v) && v.size() == 5 &&
                 std::all_of(v.begin() + 1, v.begin() + 4,
                             [](uint64_t n) { return n <= std::numeric_limits<uint32_t>::max(); })) {
        // The condition above has checked the count of five before touching positions 1 to 3, and
        // that those three fit 32 bits, so the casts lose nothing. The sample goes to the general
        // list or to that of its CIDR.
        HighResolutionStats sample;
        sample.stats_time = v[0];
        sample.busy_workers = static_cast<uint32_t>(v[1]);
        sample.queued_requests = static_cast<uint32_t>(v[2]);
        sample.work_requests = static_cast<uint32_t>(v[3]);
        sample.bytes_written = v[4];
        (cidr.empty() ? stats.samples : stats.cidr_samples[cidr]).push_back(sample);
      } else {
        return false;
      }
    }
    desc->server_stats.push_back(std::move(stats));
    return true;
  }
  if (kind == "client-stats-form" && f.size() == 2 && (f[1] == "legacy" || f[1] == "keys")) {
    desc->client_stats_legacy = f[1] == "legacy";
    return true;
  }
  if (kind == "client-stats-page" && f.size() == 2) {
    // A page of 0 is refused.
    return Num(f[1], &desc->client_stats_page) && desc->client_stats_page != 0;
  }
  if (kind == "bucket") return ParseBucket(f, desc);
  if (kind == "bucket-down" && f.size() == 3) {
    uint32_t id = 0;
    if (!Num(f[1], &id) || id == 0 || !HasBucket(*desc, id)) return false;
    // Several lines for one bucket add to the same set, and an endpoint named twice is kept once.
    std::set<std::string>& endpoints = desc->down_endpoints[id];
    for (size_t from = 0; from <= f[2].size();) {
      // Taking the text's size when no comma is left makes the last item end there, and the next
      // `from` then ends the loop. Empty items are skipped: "a,,b" gives a and b.
      size_t comma = std::min(f[2].find(',', from), f[2].size());
      if (comma > from) endpoints.insert(f[2].substr(from, comma - from));
      from = comma + 1;
    }
    return !endpoints.empty();
  }
  if (kind == "tiering") return ParseTiering(f, desc);
  if (kind == "tiering-run") return ParseTieringRun(f, desc);
  if (kind == "tiering-level") return ParseTieringLevel(f, desc);
  if (kind == "tiering-recover") return ParseTieringRecover(f, desc);
  if (kind == "link") return ParseLink(f, desc);
  if (kind == "link-run") return ParseLinkRun(f, desc);
  if (kind == "link-agent" && f.size() == 2) return Num(f[1], &desc->link_agent) && desc->link_agent != 0;
  // A prefix test, so a new kind whose name begins with "recycle" would be sent here too.
  if (kind.starts_with("recycle")) return ParseRecycleLine(f, desc);
  if (kind == "task") return ParseTaskLine(f, desc);
  if (kind == "over-inode-quota" && f.size() == 2) {
    uint64_t id = 0;
    if (!Num(f[1], &id)) return false;
    desc->exceeded_inode_projects.push_back(id);
    return true;
  }
  if (kind == "refuse-osd-mappings" && f.size() == 1) {
    desc->refuse_osd_mappings = true;
    return true;
  }
  return ParseNamespaceLine(f, desc);
}

}  // namespace

// The callbacks supply ports while parsing. Without server_port or client_port the nodes that ask
// for an "own" port are refused, so such a text needs them.
std::optional<SimClusterDesc> ParseClusterDesc(const std::string& text, const RolePort& role_port,
                                               std::string* error, const ServerPort& server_port,
                                               const ClientPort& client_port) {
  SimClusterDesc desc;
  std::stringstream in(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in the error matches the line in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Cuts at the first "#" wherever it stands, so no field can contain one.
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::stringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.empty()) continue;
    if (!ParseLine(fields, role_port, server_port, client_port, &desc)) {
      // `line` has lost its comment by now, so the message shows only the part that was parsed.
      if (error) *error = "line " + std::to_string(number) + ": " + line;
      return std::nullopt;
    }
  }
  return desc;
}

SimClusterFileWatcher::SimClusterFileWatcher(std::string path, SimClusterState& state, RolePort role_port,
                                             std::function<void()> on_poll, ServerPort server_port,
                                             ClientPort client_port)
    : path_(std::move(path)),
      state_(state),
      role_port_(std::move(role_port)),
      on_poll_(std::move(on_poll)),
      server_port_(std::move(server_port)),
      client_port_(std::move(client_port)) {
  // An empty path means there is no description to apply; the thread still starts, for the sake of
  // on_poll.
  if (!path_.empty()) {
    // Taken before the file is read, so a write that falls between the two shows up as a change at
    // the next poll.
    stamp_ = Stamp();
    std::string error;
    // Throws before the thread exists, so no running thread is left behind in a half-built object.
    if (!Apply(&error)) throw std::runtime_error("cluster description " + path_ + ": " + error);
  }
  thread_ = std::thread([this] { Loop(); });
}

SimClusterFileWatcher::~SimClusterFileWatcher() { Stop(); }

// May be called more than once, as the destructor does after an explicit call. It returns only
// after a poll under way has ended. It must not be called from on_poll_, which runs on the very
// thread joined here.
void SimClusterFileWatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so the change cannot slip in between the loop's check of the flag and
    // its wait.
    stop_ = true;
  }
  cond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Joins inode, size and modification time, for example "12:340:5.7". The inode reveals a file
// replaced by renaming another over it, even with equal size and time. An empty result means there
// is no path or stat failed.
std::string SimClusterFileWatcher::Stamp() const {
  struct stat st {};
  if (path_.empty() || stat(path_.c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
         "." + std::to_string(st.st_mtim.tv_nsec);
}

bool SimClusterFileWatcher::Apply(std::string* error) {
  std::ifstream in(path_);
  if (!in) {
    *error = "cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto desc = ParseClusterDesc(text.str(), role_port_, error, server_port_, client_port_);
  // `error` is already filled by ParseClusterDesc, and state_ has not been touched.
  if (!desc) return false;
  state_.Set(std::move(*desc));
  return true;
}

void SimClusterFileWatcher::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns false when kPoll has passed without a stop and true once stop_ is set, so the
  // body runs once per interval.
  while (!cond_.wait_for(lock, kPoll, [this] { return stop_; })) {
    // Released during the poll so that Stop can set its flag meanwhile. stamp_ needs no lock, as
    // only this thread uses it once the constructor has started it.
    lock.unlock();
    std::string stamp = Stamp();
    // An empty stamp means the file cannot be found at the moment; the last state stays in force
    // and nothing is reported.
    if (!stamp.empty() && stamp != stamp_) {
      // Stored before Apply, so a faulty file is reported once and tried again only after its next
      // change, not at each poll.
      stamp_ = stamp;
      std::string error;
      if (!Apply(&error)) std::fprintf(stderr, "lorm-cluster-sim: cluster description %s: %s\n", path_.c_str(),
                                       error.c_str());
    }
    // Called at each poll, whether or not the file changed, and without the mutex held.
    if (on_poll_) on_poll_();
    // wait_for needs the lock held again when the loop comes round.
    lock.lock();
  }
}

}  // namespace sim
