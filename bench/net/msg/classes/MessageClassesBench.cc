// Encode and decode of the catalogue's real message classes at the sizes the
// agent meets them, each against a hand-written little-endian field loop
// (HandCodec.h) over the same bytes into the same containers, in the same
// run:
//   - MkFileWithPatternMsg encoded and MkFileWithPatternRespMsg decoded, one
//     pair per imported object;
//   - a ListDirFromOffsetRespMsg page of 500 entries with flags 0x3, and the
//     GetEntryInfoRespMsg that answers a request with flags 0x1AA (the
//     answer's mask leaves 0xAA);
//   - a BucketLinkOpRespMsg page of 8000 version-6 link records, and one
//     BucketLinkChunkOpMsg per chunk of an export;
//   - a GetClientStatsRespMsg of 1000 clients with 40 counters and its three
//     key lists, and a RequestStorageDataRespMsg with 60 load samples and 64
//     targets.
// Every loop checks once that both sides give the same bytes. After the run
// it prints, per case, the codec's speed as a fraction of the hand loop's
// (measured in turns, BM_Paired) next to the aim, and the heap allocations per record of each side
// (counted by this program's operator new, AllocationCount.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AllocationCount.h"
#include "HandCodec.h"
#include "net/messages/nschange/EntryResultRespMsgs.h"
#include "net/messages/nschange/MkFileWithPatternMsg.h"
#include "net/messages/nsquery/EntryInfoMsgs.h"
#include "net/messages/nsquery/ListDirMsgs.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "net/messages/s3link/BucketLinkOpMsgs.h"
#include "net/messages/stats/ClientStatsMsgs.h"
#include "net/messages/stats/ServerStatsMsgs.h"

namespace {

using handcodec::Reader;
using handcodec::Writer;

// What the codec sees as the aim: four fifths of the hand loop's speed.
constexpr double kAim = 0.8;

// Encodes twice: a sizing pass that only counts, then a real pass into a vector of exactly that
// length. Encode cases take their expected bytes from it, and decode cases use it both to build
// their input and to re-encode what was decoded.
template <typename Msg>
std::vector<char> PayloadOf(const Msg& msg) {
  Encoder sizing = Encoder::Sizing();
  msg.EncodePayload(sizing);
  std::vector<char> bytes(sizing.Length());
  Encoder enc(bytes.data(), static_cast<uint32_t>(bytes.size()));
  msg.EncodePayload(enc);
  return bytes;
}

// The last part of entry_id is the length of the name, so "2024" gives "7-6A2B3C4D-4" and
// "results-0001.dat" gives "7-6A2B3C4D-16". Equal names therefore give equal records from run to
// run.
EntryInfo Entry(const std::string& name, uint32_t type) {
  EntryInfo e;
  e.owner_id = 11;
  e.parent_entry_id = "0-5F3A2B1C-1";
  e.entry_id = "7-6A2B3C4D-" + std::to_string(name.size());
  e.file_name = name;
  e.entry_type = type;
  return e;
}

Raid0Pattern Pattern() {
  Raid0Pattern pattern(524288, 1, 4);
  pattern.MutableStripeOsds() = {101, 102, 103, 104};
  return pattern;
}

// The record begins with its own length, which is known only at the end, so a zero holds the place
// and is overwritten last. Since `start` is taken before that zero, the length counts its own four
// bytes too. The casts fix the width of what is written, because Put takes it from the argument's
// type.
void HandPutPattern(Writer& w, const StripePattern& p) {
  const uint32_t start = w.pos;
  w.Put<uint32_t>(0);
  w.Put(static_cast<uint32_t>(p.type()));
  w.Put(p.chunk_size());
  w.Put(p.pool_id());
  w.Put(static_cast<uint32_t>(p.default_nr_osds()));
  const uint32_t coll = w.OpenColl();
  for (uint16_t osd : p.ImmutableStripeOsds()) w.Put(osd);
  w.CloseColl(coll, static_cast<uint32_t>(p.ImmutableStripeOsds().size()));
  const uint32_t length = w.pos - start;
  // Patched only while all writes have fitted; after a failed one the four bytes at `start` need
  // not lie inside the buffer.
  if (w.ok) std::memcpy(w.buf + start, &length, 4);
}

// A RAID-0 record into `own`, as the decoder makes it.
void HandGetPattern(Reader& r, std::unique_ptr<StripePattern>& own) {
  // These have no initial value, so r.ok must be the first thing tested before any of them is
  // used. The length is read only to move past it.
  uint32_t length, type, chunk_size, default_nr;
  uint16_t pool_id;
  r.Get(length);
  r.Get(type);
  r.Get(chunk_size);
  r.Get(pool_id);
  // Checked before the pattern is built, so a zero chunk size or another pattern type fails the
  // read and leaves `own` holding what it held before.
  if (!r.ok || chunk_size == 0 || type != static_cast<uint32_t>(StripePatternType::Raid0)) {
    r.ok = false;
    return;
  }
  // A new object on each call, so the hand loop pays for this allocation on every decode and it
  // shows in its allocations per record.
  own = std::make_unique<Raid0Pattern>(chunk_size, pool_id);
  r.Get(default_nr);
  own->set_default_nr_osds(default_nr);
  r.GetScalars(own->MutableStripeOsds());
}

// The encode cases encode one request again and again into a buffer of its
// size, as a sender's buffer would be.
template <typename Msg>
struct EncodeCase {
  // Once the request is complete.
  void Sized() {
    // Called as the last step of a case's constructor: the expected bytes and the buffer length
    // are fixed here, so a field set afterwards would no longer match them. The resize leaves the
    // buffer zero-filled, so Same() can hold only after an encode has written to it.
    expected = PayloadOf(msg);
    buf.resize(expected.size());
  }
  bool Codec() {
    // A fresh Encoder starts at the front of the buffer again, so each call overwrites the same
    // bytes. The length is already known from Sized(), which keeps the sizing pass out of the
    // measured work.
    Encoder enc(buf.data(), static_cast<uint32_t>(buf.size()));
    msg.EncodePayload(enc);
    return enc.Fits();
  }
  // `expected` came from the codec, so after Hand() this compares the hand loop with the codec,
  // byte for byte.
  bool Same() const { return buf == expected; }
  Writer Out() { return Writer{buf.data(), static_cast<uint32_t>(buf.size())}; }

  Msg msg;
  std::vector<char> expected;
  std::vector<char> buf;
};

// ---- one imported object: the file request and its answer

struct MkFileEncode : EncodeCase<MkFileWithPatternMsg> {
  static constexpr const char* kName = "Encode/MkFileWithPattern";
  static constexpr uint32_t kRecords = 1;

  // The members declared at the end of the struct are initialised before this body runs, so their
  // addresses can be taken here. msg then points into this same object; a copy of the case would
  // still point at the original's parent and pattern, so a case is built in place and not copied.
  MkFileEncode() {
    msg.uid = 1000;
    msg.gid = 1000;
    msg.mode = 0100644;
    msg.mask = 022;
    msg.parent_info.ref = &parent;
    msg.name = StrView::Of(name);
    msg.pattern.ref = &pattern;
    msg.object_key = "prefix/2024/results-0001.dat";
    msg.bucket_link_id = 7;
    msg.object_size = 1 << 20;
    msg.full_path = "/links/import/prefix/2024/results-0001.dat";
    msg.feature_flags =
        MkFileWithPatternMsg::kPreloadDataAsync | MkFileWithPatternMsg::kAgentRequest | MkFileWithPatternMsg::kWithFullPath;
    Sized();
  }
  // Writes its fields without testing any feature flag, so it holds for the flags set in the
  // constructor. A change to those flags has to be matched here, or Same() stops the benchmark
  // before it is timed.
  bool Hand() {
    Writer w = Out();
    w.Put(msg.uid);
    w.Put(msg.gid);
    w.Put(msg.mode);
    w.Put(msg.mask);
    w.PutEntryInfo(*msg.parent_info.ref);
    w.PutStr(msg.name.View(), 4);
    HandPutPattern(w, *msg.pattern.ref);
    w.PutStr(msg.object_key, 4);
    w.Put(msg.bucket_link_id);
    w.Put(msg.object_size);
    w.PutStr(msg.full_path, 1);
    return w.ok;
  }

  EntryInfo parent = Entry("2024", EntryInfo::kTypeDirectory);
  Raid0Pattern pattern = Pattern();
  std::string name = "results-0001.dat";
};

// The decode cases hold the payload and decode it into one message again
// and again, as a receiver's buffers would be.
template <typename Msg>
struct DecodeCase {
  // The message is not reset between calls, so containers start out with what the previous decode
  // left in them. The first call, made before timing begins, is the one that meets an empty
  // message.
  bool Codec() { return msg.DecodePayload(bytes.data(), bytes.size()); }
  // Compares by encoding the decoded message again, so a field that was read wrongly shows up as a
  // differing byte. This goes through the codec after Hand() as well, which is why msg must carry
  // the same feature flags as the message that made the bytes.
  bool Same() const { return PayloadOf(msg) == bytes; }
  Reader In() const { return Reader{bytes.data(), static_cast<uint32_t>(bytes.size())}; }

  std::vector<char> bytes;
  Msg msg;
};

struct MkFileRespDecode : DecodeCase<MkFileWithPatternRespMsg> {
  static constexpr const char* kName = "Decode/MkFileWithPatternResp";
  static constexpr uint32_t kRecords = 1;

  // The response sets no feature flags, so msg needs no preparation before its first decode,
  // unlike in the cases below that copy flags into it.
  MkFileRespDecode() {
    MkFileWithPatternRespMsg resp;
    resp.entry_info = Entry("results-0001.dat", EntryInfo::kTypeRegular);
    bytes = PayloadOf(resp);
  }
  bool Hand() {
    Reader r = In();
    r.Get(msg.result);
    r.GetEntryInfo(msg.entry_info);
    return r.ok;
  }
};

// ---- directory listing and entry information

struct ListDirDecode : DecodeCase<ListDirFromOffsetRespMsg> {
  static constexpr const char* kName = "Decode/ListDirFromOffset500";
  static constexpr uint32_t kRecords = 500;

  ListDirDecode() {
    ListDirFromOffsetRespMsg resp;
    resp.feature_flags = ListDirFromOffsetRespMsg::kWithOwners | ListDirFromOffsetRespMsg::kWithValues;
    resp.new_server_offset = 500;
    char text[40];
    // Entry 7 becomes "file-0007.dat" with id "1A2B-5F000007-3" and offset 8. The offsets run from
    // 1 to 500, so the last one equals new_server_offset. The signed values run from 0 down to
    // -499, which puts negative numbers through the codec.
    for (int i = 0; i < 500; ++i) {
      std::snprintf(text, sizeof text, "file-%04d.dat", i);
      resp.names.push_back(text);
      std::snprintf(text, sizeof text, "1A2B-%08X-3", 0x5F000000 + i);
      resp.entry_ids.push_back(text);
      resp.entry_types.push_back(EntryInfo::kTypeRegular);
      resp.owner_ids.push_back(11);
      resp.entry_feature_flags.push_back(0);
      resp.server_offsets.push_back(i + 1);
      resp.entry_values.push_back(static_cast<uint32_t>(i));
      resp.entry_signed_values.push_back(-i);
    }
    bytes = PayloadOf(resp);
    // The payload does not carry the flags, so the receiving message has to be told them before it
    // can decode or be encoded again for Same().
    msg.feature_flags = resp.feature_flags;
  }
  bool Hand() {
    Reader r = In();
    // The reads follow the order of the bytes, in which the server offsets come before the result
    // and the entry ids before the names. Swapping two lists of the same element type would still
    // read without error and would only be caught by Same().
    r.Get(msg.new_server_offset);
    r.GetScalars(msg.server_offsets);
    r.Get(msg.result);
    r.GetScalars(msg.entry_types);
    r.GetStrings(msg.entry_ids);
    r.GetStrings(msg.names);
    r.GetScalars(msg.owner_ids);
    r.GetScalars(msg.entry_feature_flags);
    r.GetScalars(msg.entry_values);
    r.GetScalars(msg.entry_signed_values);
    // Index i in each list describes the same entry, so the lists compared here must be as long as
    // entry_types; otherwise the page is refused even though every read succeeded.
    const size_t n = msg.entry_types.size();
    return r.ok && msg.names.size() == n && msg.entry_ids.size() == n && msg.server_offsets.size() == n &&
           msg.owner_ids.size() == n && msg.entry_feature_flags.size() == n;
  }
};

struct EntryInfoDecode : DecodeCase<GetEntryInfoRespMsg> {
  static constexpr const char* kName = "Decode/GetEntryInfoResp";
  static constexpr uint32_t kRecords = 1;
  // In binary 0x1AA is 1 1010 1010 and 0xFE is 1111 1110, so the result is 1010 1010, or 0xAA: the
  // ninth bit is dropped and the rest stays.
  static constexpr uint16_t kFlags = 0x1AA & 0xFE;

  EntryInfoDecode() {
    GetEntryInfoRespMsg resp;
    resp.feature_flags = kFlags;
    resp.pattern.own = std::make_unique<Raid0Pattern>(Pattern());
    resp.path_info.id = 3;
    resp.path_info.parent_entry_id = "0-5F3A2B1C-1";
    resp.has_data_location = true;
    resp.data_location = GetEntryInfoRespMsg::kMixed;
    resp.tiering_id = 4;
    resp.project_id = 77;
    resp.file_size = 1 << 20;
    resp.bucket_link_id = 7;
    resp.s3_key = "prefix/2024/results-0001.dat";
    resp.etag = "\"9b2cf535f27731c974343645a3985328\"";
    resp.aux_value = 1;
    resp.s3_size = 1 << 20;
    bytes = PayloadOf(resp);
    // Both Codec() and Hand() decide from these flags which optional fields to expect, so they
    // must equal the flags the bytes were made with.
    msg.feature_flags = kFlags;
  }
  bool Hand() {
    Reader r = In();
    const uint16_t flags = msg.feature_flags;
    r.Get(msg.result);
    HandGetPattern(r, msg.pattern.own);
    // HandGetPattern replaces the object in `own` on each successful read, which frees the
    // previous one. Without this line `ref` would go on pointing at the freed pattern.
    msg.pattern.ref = msg.pattern.own.get();
    r.Get(msg.path_info.id);
    r.GetStr(msg.path_info.parent_entry_id, 4);
    r.Get(msg.aux_word);
    r.Get(msg.has_data_location);
    // The location is in the bytes only when the field before it is set; reading it regardless
    // would shift every field that follows.
    if (msg.has_data_location) r.Get(msg.data_location);
    r.Get(msg.tiering_id);
    r.Get(msg.aux_flag);
    if (flags & GetEntryInfoRespMsg::kWithProjectId) r.Get(msg.project_id);
    if (flags & GetEntryInfoRespMsg::kWithAuxFlag2) r.Get(msg.aux_flag_2);
    // The etag and aux_value are nested under the S3 key: with kWithEtag set but kWithS3Key clear,
    // neither is read.
    if (flags & GetEntryInfoRespMsg::kWithS3Key) {
      r.Get(msg.file_size);
      r.Get(msg.bucket_link_id);
      r.GetStr(msg.s3_key, 1);
      if (flags & GetEntryInfoRespMsg::kWithEtag) {
        r.GetStr(msg.etag, 1);
        r.Get(msg.aux_value);
      }
    }
    // The same member is also filled in the S3 key block above. When both flags are set the size
    // is in the bytes twice, and the later read is the one that stays.
    if (flags & GetEntryInfoRespMsg::kWithFileSize) r.Get(msg.file_size);
    if (flags & GetEntryInfoRespMsg::kWithAuxSize) r.Get(msg.aux_size);
    if (flags & GetEntryInfoRespMsg::kWithS3Size) r.Get(msg.s3_size);
    return r.ok;
  }
};

// ---- bucket links: a listing page and the chunk requests of an export

s3link::BucketLink Link(uint32_t id) {
  // The id is worked into several fields so that records differ: id 7 gives root_dir
  // "/links/dir-00007", import_marker "marker-00007" and import_progress_1 of 7. Fields not set
  // here keep the defaults of the struct, the version among them.
  s3link::BucketLink link;
  char text[40];
  link.link_id = id;
  std::snprintf(text, sizeof text, "/links/dir-%05u", id);
  link.root_dir = text;
  link.state = 2;
  link.working_agent = 3;
  link.import_cfg.bucket_id = 1;
  link.import_cfg.prefix = "in/";
  link.import_cfg.pattern = "*";
  link.export_cfg.bucket_id = 2;
  link.export_cfg.prefix = "out/";
  link.export_cfg.pattern = "*.dat";
  link.export_cfg.suffix = ".bak";
  link.import_progress_1 = id;
  std::snprintf(text, sizeof text, "marker-%05u", id);
  link.import_marker = text;
  link.history.start_time = "2024-05-01 12:00:00";
  link.history.total = 100;
  link.cleanup_timer = "03:00";
  return link;
}

// The version is read first because it decides which later fields exist. A version-3 record, for
// example, has the history and import_filter_time but neither cold_time nor the version-6 fields.
// Members that a version lacks are left as they were.
void HandGetLink(Reader& r, s3link::BucketLink& l) {
  r.Get(l.version);
  r.Get(l.link_id);
  r.GetStr(l.root_dir, 1);
  r.Get(l.state);
  r.Get(l.flag);
  r.Get(l.working_agent);
  r.Get(l.import_cfg.bucket_id);
  r.Get(l.import_cfg.scope);
  r.GetStr(l.import_cfg.prefix, 1);
  r.GetStr(l.import_cfg.pattern, 1);
  r.Get(l.import_cfg.load_type);
  // Version 6 added fields in the middle of the record, here and after the export suffix, and not
  // only at its end. An older record therefore cannot be read as a shortened newer one, and each
  // test has to stay at its place.
  if (l.version >= 6) r.Get(l.import_cfg.flag);
  r.Get(l.export_cfg.bucket_id);
  r.Get(l.export_cfg.scope);
  r.GetStr(l.export_cfg.prefix, 1);
  r.GetStr(l.export_cfg.pattern, 1);
  r.Get(l.export_cfg.name_rule);
  r.GetStr(l.export_cfg.suffix, 1);
  if (l.version >= 6) r.Get(l.export_cfg.etag_scope);
  r.Get(l.subscribe_cfg.subscribe_state);
  r.Get(l.subscribe_cfg.server_type);
  r.GetStr(l.subscribe_cfg.prefix, 1);
  r.Get(l.purge);
  r.Get(l.purge_timing);
  r.Get(l.import_progress_1);
  r.Get(l.import_progress_2);
  r.Get(l.import_progress_3);
  r.GetStr(l.import_marker, 1);
  if (l.version >= 3) r.Get(l.import_filter_time);
  r.Get(l.export_progress_1);
  r.Get(l.export_progress_2);
  r.Get(l.subscribe_progress_1);
  r.Get(l.subscribe_progress_2);
  if (l.version >= 2) {
    s3link::LinkHistory& h = l.history;
    r.Get(h.state);
    r.GetStr(h.start_time, 1);
    r.GetStr(h.end_time, 1);
    r.Get(h.total);
    r.Get(h.meta_success);
    r.Get(h.meta_failed);
    r.Get(h.data_success);
    r.Get(h.data_failed);
    r.Get(h.skipped);
    r.Get(h.working_agent);
  }
  if (l.version >= 4) {
    r.Get(l.cold_time);
    r.GetStr(l.cleanup_timer, 1);
  }
  if (l.version >= 6) r.Get(l.subject_to_s3);
}

struct LinkPageDecode : DecodeCase<s3link::BucketLinkOpRespMsg> {
  static constexpr const char* kName = "Decode/BucketLinkPage8000";
  static constexpr uint32_t kRecords = 8000;

  LinkPageDecode() {
    s3link::BucketLinkOpRespMsg resp;
    resp.feature_flags = s3link::BucketLinkOpRespMsg::kWithTotal;
    // Ids start at 1 and serve both as the map key and as link_id. The key is written ahead of
    // each record, so the id is in the bytes twice.
    for (uint32_t id = 1; id <= kRecords; ++id) resp.links.emplace(id, Link(id));
    resp.total = kRecords;
    bytes = PayloadOf(resp);
    msg.feature_flags = resp.feature_flags;
  }
  bool Hand() {
    Reader r = In();
    r.Get(msg.link_id);
    r.Get(msg.result);
    r.GetStr(msg.message_text, 1);
    uint32_t count = 0;
    r.Get(count);
    if (!r.ok) return false;
    // The message still holds the previous decode's links. Clearing them makes each pass build all
    // the records anew; otherwise try_emplace would find the old ones and only overwrite their
    // fields.
    msg.links.clear();
    // Testing r.ok on each round ends the loop at the first failed read, so a count larger than
    // the data does not keep it running.
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      uint32_t id = 0;
      r.Get(id);
      if (!r.ok) break;
      // The link is read straight into its place in the map, with no temporary to move. If an id
      // comes twice, try_emplace returns the record already there and the second reading
      // overwrites it.
      HandGetLink(r, msg.links.try_emplace(id).first->second);
    }
    if (msg.feature_flags & s3link::BucketLinkOpRespMsg::kWithTotal) r.Get(msg.total);
    return r.ok;
  }
};

struct ChunkOpEncode : EncodeCase<s3link::BucketLinkChunkOpMsg> {
  static constexpr const char* kName = "Encode/BucketLinkChunkOp";
  static constexpr uint32_t kRecords = 1;

  // The values describe the second of two chunks: the object has 1048576 bytes, twice the strip
  // size of 524288, and stripe_index 1 times the strip size gives the s3_offset of 524288.
  ChunkOpEncode() {
    msg.feature_flags = s3link::BucketLinkChunkOpMsg::kExportChunk | s3link::BucketLinkChunkOpMsg::kWithProjectId;
    msg.op = s3link::BucketLinkChunkOpMsg::kExport;
    msg.s3_info.buckets.bucket_id = 2;
    msg.s3_info.on_s3 = 1;
    msg.s3_info.bucket_link_id = 7;
    msg.s3_info.strip_size = 524288;
    msg.s3_info.s3_key = "out/prefix/2024/results-0001.dat";
    msg.s3_info.etag = "\"9b2cf535f27731c974343645a3985328\"";
    msg.s3_info.s3_size = 1 << 20;
    msg.s3_info.s3_offset = 524288;
    msg.stripe_index = 1;
    msg.target_count = 4;
    msg.file_size = 1 << 20;
    msg.osd_id = 102;
    msg.entry_id = "7-6A2B3C4D-16";
    path.id = 3;
    path.parent_entry_id = "0-5F3A2B1C-1";
    // Points at a member of this same struct, so here too a copy of the case would refer to the
    // original's path.
    msg.path_info.ref = &path;
    msg.upload_id = "2~iCw_lDY8VoNXx5UxPVl4pMkzrkjzAi";
    msg.put_bucket_id = 2;
    msg.part_number = 2;
    msg.part_target_count = 4;
    msg.object_key = "out/prefix/2024/results-0001.dat";
    msg.project_id = 77;
    Sized();
  }
  bool Hand() {
    Writer w = Out();
    const ChunkS3Info& s3 = msg.s3_info;
    w.Put(msg.op);
    w.Put(s3.buckets.bucket_id);
    w.Put(s3.buckets.backup_bucket_id);
    w.Put(s3.buckets.bucket_state);
    w.Put(s3.buckets.sync_state);
    w.Put(s3.on_s3);
    w.Put(s3.bucket_link_id);
    w.Put(s3.strip_size);
    w.PutStr(s3.s3_key, 4);
    w.PutStr(s3.etag, 4);
    w.Put(s3.s3_size);
    w.Put(s3.s3_offset);
    // Written as an explicit 0 or 1 of one byte, so the output does not depend on how the platform
    // stores a bool.
    w.Put<uint8_t>(msg.is_mirror_pattern ? 1 : 0);
    w.Put(msg.stripe_index);
    w.Put(msg.target_count);
    w.Put(msg.file_size);
    w.Put(msg.osd_id);
    w.PutStr(msg.entry_id, 4);
    w.Put(msg.path_info.ref->id);
    w.PutStr(msg.path_info.ref->parent_entry_id, 4);
    w.PutStr(msg.upload_id, 4);
    w.Put(msg.put_bucket_id);
    w.Put(msg.part_number);
    w.Put(msg.part_target_count);
    w.PutStr(msg.object_key, 4);
    // The one field tested against a flag here. The others are written for the export request that
    // the constructor sets up, so different flags there may call for a different field list.
    if (msg.feature_flags & s3link::BucketLinkChunkOpMsg::kWithProjectId) w.Put(msg.project_id);
    w.Put(msg.ec_block_size);
    w.Put(msg.ec_word);
    return w.ok;
  }

  PathInfo path;
};

// ---- statistics answers

struct ClientStatsDecode : DecodeCase<GetClientStatsRespMsg> {
  static constexpr const char* kName = "Decode/ClientStats1000";
  static constexpr uint32_t kRecords = 1000;
  static constexpr uint32_t kCounters = 40;

  ClientStatsDecode() {
    GetClientStatsRespMsg resp;
    resp.feature_flags =
        GetClientStatsRespMsg::kKeyLists | GetClientStatsRespMsg::kWithCidrs | GetClientStatsRespMsg::kWithUuids;
    std::vector<uint64_t>& v = Rec(resp.stats);
    // The counters lie in one flat vector: kFirstRecordPos header values, zero except for the two
    // set below, then kCounters values per client. With 1000 clients of 40 counters, 40000 values
    // follow the header.
    v.assign(GetClientStatsRespMsg::kFirstRecordPos, 0);
    v[GetClientStatsRespMsg::kCounterCountPos] = kCounters;
    v[GetClientStatsRespMsg::kLayoutVersionPos] = 1;
    char text[40];
    for (uint32_t i = 0; i < kRecords; ++i) {
      // Counter c of client i is i times c, so client 3 has 15 in counter 5.
      for (uint32_t c = 0; c < kCounters; ++c) v.push_back(uint64_t{i} * c);
      // Spreads the index over the last three parts of the address, which keeps each one unique:
      // client 999 gets 0, 3 and 231, since 3 * 256 + 231 = 999.
      std::snprintf(text, sizeof text, "10.%u.%u.%u", i / 65536, i / 256 % 256, i % 256);
      Rec(resp.ips).push_back(text);
      Rec(resp.cidrs).push_back("10.0.0.0/16");
      // Padding the index to twelve digits gives a text of 36 characters, which fits the 40-byte
      // buffer with its terminator.
      std::snprintf(text, sizeof text, "6b1c2d3e-0000-4000-8000-%012u", i);
      Rec(resp.uuids).push_back(text);
    }
    bytes = PayloadOf(resp);
    msg.feature_flags = resp.feature_flags;
  }
  // Reads all three key lists without looking at the flags, which holds because the constructor
  // sets the flags for all of them.
  bool Hand() {
    Reader r = In();
    r.GetScalars(Rec(msg.stats));
    r.GetStrings(Rec(msg.ips));
    r.GetStrings(Rec(msg.cidrs));
    r.GetStrings(Rec(msg.uuids));
    return r.ok;
  }
};

struct StorageDataDecode : DecodeCase<RequestStorageDataRespMsg> {
  static constexpr const char* kName = "Decode/StorageData60x64";
  static constexpr uint32_t kSamples = 60;
  static constexpr uint32_t kTargets = 64;
  // Samples and targets both count as records, so the per-record figures of this case are divided
  // by 124 per decode.
  static constexpr uint32_t kRecords = kSamples + kTargets;

  StorageDataDecode() {
    RequestStorageDataRespMsg resp;
    resp.node_id = "oss21";
    resp.node_num_id = 21;
    resp.disk_space_total = uint64_t{1} << 40;
    resp.disk_space_free = uint64_t{1} << 39;
    for (uint32_t i = 0; i < kSamples; ++i) {
      HighResolutionStats& s = Rec(resp.samples).emplace_back();
      // Successive samples are 1000 apart. The largest addition is 59 * 1000, so the 32-bit
      // product cannot overflow before it is added to the wider start value.
      s.stats_time = 1714564800000 + i * 1000;
      s.busy_workers = i % 8;
      s.bytes_written = i * 4096;
      s.bytes_read = i * 8192;
      s.work_requests = i;
    }
    char text[40];
    for (uint32_t i = 0; i < kTargets; ++i) {
      OsdTargetInfo& t = Rec(resp.targets).emplace_back();
      t.osd_id = static_cast<uint16_t>(100 + i);
      std::snprintf(text, sizeof text, "/data/osd%03u", i);
      t.text = text;
      t.capacity_1 = uint64_t{1} << 36;
      t.capacity_2 = uint64_t{1} << 35;
      t.capacity_3 = 1 << 24;
      t.capacity_4 = 1 << 23;
    }
    bytes = PayloadOf(resp);
  }
  bool Hand() {
    Reader r = In();
    r.GetStr(msg.node_id, 1);
    r.Get(msg.node_num_id);
    uint32_t nics = 0;
    r.Get(nics);
    // The page carries no NIC record; a hand loop for them would add
    // nothing to the comparison.
    if (nics != 0) return false;
    // The message is reused, so the list is emptied to agree with the count of zero just read.
    msg.nic_list.clear();
    r.Get(msg.node_figure_1);
    r.Get(msg.node_figure_2);
    r.Get(msg.disk_space_total);
    r.Get(msg.disk_space_free);
    r.Get(msg.further_figure);
    uint32_t count = 0;
    r.Get(count);
    HighResStatsSamples& samples = Rec(msg.samples);
    samples.clear();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      // Read into a local and appended only when every field arrived, so a sample cut short does
      // not enter the list.
      HighResolutionStats s;
      r.Get(s.stats_time);
      r.Get(s.busy_workers);
      r.Get(s.queued_requests);
      r.Get(s.bytes_written);
      r.Get(s.bytes_read);
      r.Get(s.counter3);
      r.Get(s.counter4);
      r.Get(s.work_requests);
      if (r.ok) samples.push_back(s);
    }
    // Uses the same counter again. If this read fails, r.ok is false and the loop below does not
    // run, whatever the counter holds.
    r.Get(count);
    std::list<OsdTargetInfo>& targets = Rec(msg.targets);
    targets.clear();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      // Unlike the samples, a target is read directly in its list node, which saves moving its
      // string; a target cut short is therefore taken off again below. Because clear() frees the
      // nodes of a std::list, each decode allocates one node per target.
      OsdTargetInfo& t = targets.emplace_back();
      r.Get(t.osd_id);
      r.GetStr(t.text, 4);
      r.Get(t.capacity_1);
      r.Get(t.capacity_2);
      r.Get(t.capacity_3);
      r.Get(t.capacity_4);
      r.Get(t.state);
      if (!r.ok) targets.pop_back();
    }
    return r.ok;
  }
};

// ---- the loops

template <typename Case, bool kHand>
void BM_Case(benchmark::State& state) {
  Case c;
  // kHand is a template argument, so the choice is settled at compile time and adds no branch to
  // the timed loop.
  auto run = [&c] { return kHand ? c.Hand() : c.Codec(); };
  // This first call also lets buffers and containers grow to their size. It and the comparison
  // come before the allocation count is taken, so neither is charged to the measured runs.
  if (!run() || !c.Same()) {
    state.SkipWithError(kHand ? "the hand loop's bytes differ" : "the codec failed");
    return;
  }
  const uint64_t before = AllocationCount();
  for (auto _ : state) {
    // The result and the memory written are made to look used, so the compiler cannot drop the
    // work or move it out of the loop.
    bool ok = run();
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  const uint64_t allocations = AllocationCount() - before;
  // One iteration handles a whole message: 10 iterations of the 8000-link page make 80000 records.
  // Dividing by this puts large pages and single messages on the same per-record scale.
  const double records = static_cast<double>(state.iterations()) * Case::kRecords;
  state.counters["allocs_per_record"] = records > 0 ? static_cast<double>(allocations) / records : 0;
  state.SetItemsProcessed(static_cast<int64_t>(records));
}

// The codec and the hand loop of one case in turns, a block of each (about
// 2 ms, long enough that a block runs on warm caches, as the separate runs
// do) per iteration, each block timed: this machine's speed drifts by a
// third over seconds, which two runs one after the other can land on either
// side of; in turns both see the same machine. The closing table's ratio is
// this one.
template <typename Case>
void BM_Paired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Each side has its own case, so neither writes into the message or buffer that the other is
  // using.
  Case codec;
  Case hand;
  if (!codec.Codec() || !hand.Hand() || !hand.Same()) {
    state.SkipWithError("the codec failed or the hand loop's bytes differ");
    return;
  }
  // Calls per block: as many as take about 2 ms, at least one.
  const auto probe = Clock::now();
  // Times 16 codec calls and takes their mean. The check above has already made the first call, so
  // its one-time growth does not distort the estimate.
  for (int i = 0; i < 16; ++i) benchmark::DoNotOptimize(codec.Codec());
  const double call_ns = std::chrono::duration<double, std::nano>(Clock::now() - probe).count() / 16;
  // A call of 5000 ns gives 400 calls per block. One of 3 ms gives 0.67, which the cast cuts to 0
  // and the outer max raises to 1. The inner max avoids a division by zero and limits a block to
  // two million calls.
  const int block = std::max(1, static_cast<int>(2e6 / std::max(call_ns, 1.0)));
  double codec_ns = 0;
  double hand_ns = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Both sides run the same number of calls, taken from the codec's speed, so the two total
    // times can be divided directly without first working out a time per call.
    for (int i = 0; i < block; ++i) {
      bool ok = codec.Codec();
      benchmark::DoNotOptimize(ok);
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < block; ++i) {
      bool ok = hand.Hand();
      benchmark::DoNotOptimize(ok);
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    codec_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    hand_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // Hand time over codec time is the codec's speed as a fraction of the hand loop's: 80 ns by hand
  // against 100 ns in the codec gives 0.8, which just meets kAim.
  state.counters["codec_over_hand"] = codec_ns > 0 ? hand_ns / codec_ns : 0;
}

// Registers three benchmarks per case, told apart by the prefix of their name. PrintRatios puts
// the same prefixes together again to find the figures, so a prefix changed here must be changed
// there as well.
#define LORM_CLASS_BENCH(Case)                                                                    \
  BENCHMARK_TEMPLATE(BM_Case, Case, false)->Name(std::string("Codec/") + Case::kName);            \
  BENCHMARK_TEMPLATE(BM_Case, Case, true)->Name(std::string("Hand/") + Case::kName);              \
  BENCHMARK_TEMPLATE(BM_Paired, Case)->Name(std::string("Paired/") + Case::kName);

// A case added to this list also needs its kName in kCases; without that it runs but has no line
// in the closing table.
LORM_CLASS_BENCH(MkFileEncode)
LORM_CLASS_BENCH(MkFileRespDecode)
LORM_CLASS_BENCH(ListDirDecode)
LORM_CLASS_BENCH(EntryInfoDecode)
LORM_CLASS_BENCH(LinkPageDecode)
LORM_CLASS_BENCH(ChunkOpEncode)
LORM_CLASS_BENCH(ClientStatsDecode)
LORM_CLASS_BENCH(StorageDataDecode)

const char* const kCases[] = {MkFileEncode::kName,    MkFileRespDecode::kName, ListDirDecode::kName,
                              EntryInfoDecode::kName, LinkPageDecode::kName,   ChunkOpEncode::kName,
                              ClientStatsDecode::kName, StorageDataDecode::kName};

// Keeps each run's records per second and allocations per record, for the
// table printed after the run.
class ClassReporter : public benchmark::ConsoleReporter {
 public:
  // Each counter is looked up before use because the runs differ: paired runs carry only the
  // ratio, the others only speed and allocations. If a name is reported again, its later figures
  // replace the earlier ones. The call to the base class keeps the usual console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Figures& f = figures_[run.benchmark_name()];
      if (auto it = run.counters.find("items_per_second"); it != run.counters.end()) f.speed = it->second.value;
      if (auto it = run.counters.find("allocs_per_record"); it != run.counters.end()) f.allocs = it->second.value;
      if (auto it = run.counters.find("codec_over_hand"); it != run.counters.end()) f.paired = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-30s %10s %6s %6s %14s %14s\n", "case", "codec/hand", "aim", "", "codec allocs/r", "hand allocs/r");
    for (const char* name : kCases) {
      const Figures codec = Get(std::string("Codec/") + name);
      const Figures hand = Get(std::string("Hand/") + name);
      // The ratio comes from the paired run alone, while the allocations come from the two
      // separate runs. A case left out by a benchmark filter has no figures, so its line shows
      // zeros and BELOW.
      const double ratio = Get(std::string("Paired/") + name).paired;
      std::printf("%-30s %10.2f %6.2f %6s %14.2f %14.2f\n", name, ratio, kAim, ratio >= kAim ? "met" : "BELOW",
                  codec.allocs, hand.allocs);
    }
  }

 private:
  struct Figures {
    double speed = 0;
    double allocs = 0;
    double paired = 0;
  };
  // Uses find because operator[] would insert an entry and cannot be called on a const map. An
  // unknown name gives figures that are all zero.
  Figures Get(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() ? Figures{} : it->second;
  }
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passed in as the display reporter, so it sees every run as it is reported. It has to outlive
  // the runs, because the table is printed from the figures it collected.
  ClassReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
