/*
 * Answers the cluster's chunk requests from an in-memory map and moves chunk bytes between that
 * map and real S3 buckets. ChunkOp is the entry point: scripted answers come first, then the
 * checks and the upload mark, then a part upload or a ranged GET. Uploads and GETs look the bucket
 * up in the tiering table and run through one cached client per bucket. The mutex is held for map
 * work and released before network calls, so slow transfers on one connection do not block answers
 * on others. The query methods hand out copies, which later requests cannot change.
 */
#include "cluster-sim/SimChunkStore.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/toolkit/LormErr.h"
#include "net/messages/s3link/BucketLinkChunkOpMsgs.h"
#include "s3/client/S3Client.h"

namespace sim {

void SimChunkStore::Install(ClusterSim& cluster) {
  cluster.SetHandler(s3link::BucketLinkChunkOpMsg::kType, [this](const SimRequest& req) { return ChunkOp(req); });
}

void SimChunkStore::SetTargetResult(uint16_t osd, int32_t result) {
  std::lock_guard lock(mutex_);
  // A 0 must remove the entry, not be stored: ChunkOp returns at once for a target it finds in
  // this map, so a stored 0 would answer success without doing the op.
  if (result == 0) {
    target_results_.erase(osd);
  } else {
    target_results_[osd] = result;
  }
}

void SimChunkStore::SetTargetReply(uint16_t osd, uint32_t value) {
  std::lock_guard lock(mutex_);
  // A later call replaces the value; no call removes it. ChunkOp puts it on the answer of whatever
  // op the target gets, and an import or upload still runs.
  target_replies_[osd] = value;
}

std::map<int64_t, std::string> SimChunkStore::Chunks(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  std::map<int64_t, std::string> out;
  // Keys sort by entry id, then index, so the smallest index finds the entry's first chunk and the
  // loop may end at the first key of another entry.
  for (auto it = chunks_.lower_bound({entry_id, INT64_MIN}); it != chunks_.end() && it->first.first == entry_id;
       ++it) {
    out[it->first.second] = *it->second;
  }
  return out;
}

std::string SimChunkStore::Assembled(const std::string& entry_id) const {
  std::string data;
  // Gaps in the index are not padded: chunks 0 and 2 alone come out directly behind each other.
  for (const auto& [index, bytes] : Chunks(entry_id)) data += bytes;
  return data;
}

size_t SimChunkStore::EntryCount() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  const std::string* last = nullptr;
  for (const auto& [key, bytes] : chunks_) {
    // An entry's chunks are neighbours in the sorted map, so counting the changes of entry id is
    // enough: keys (a,0), (a,1), (b,0) give 2.
    if (!last || *last != key.first) ++count;
    last = &key.first;
  }
  return count;
}

void SimChunkStore::SeedChunks(const std::string& entry_id, const std::string& data, uint64_t chunk_size) {
  std::lock_guard lock(mutex_);
  // Dropping the mark makes the entry dirty again, so the next kCheckChanged answers 1.
  uploaded_.erase(entry_id);
  // Ten bytes with a chunk size of 4 become chunks 0, 1 and 2 of 4, 4 and 2 bytes. `chunk_size` is
  // the step of the loop and must be above 0; empty data stores no chunk.
  for (uint64_t offset = 0, i = 0; offset < data.size(); offset += chunk_size, ++i) {
    chunks_[{entry_id, static_cast<int64_t>(i)}] =
        std::make_shared<const std::string>(data.substr(offset, chunk_size));
  }
}

std::vector<SimFetchRecord> SimChunkStore::FetchRecords() const {
  std::lock_guard lock(mutex_);
  return fetch_records_;
}

bool SimChunkStore::MarkedUploaded(const std::string& entry_id) const {
  std::lock_guard lock(mutex_);
  return uploaded_.count(entry_id) != 0;
}

// Runs the request in a fixed order: scripted result, reply value, upload mark, export, import.
// What matches none of them gets the response as it was made, with the target id filled in.
std::unique_ptr<NetMessage> SimChunkStore::ChunkOp(const SimRequest& req) {
  using s3link::BucketLinkChunkOpMsg;
  const auto* ask = req.As<BucketLinkChunkOpMsg>();
  auto resp = std::make_unique<s3link::BucketLinkChunkOpRespMsg>();
  if (!ask) {
    resp->result = LormErr_InvalidArgument;
    return resp;
  }
  resp->osd_id = ask->osd_id;
  {
    std::lock_guard lock(mutex_);
    // Checked before all else, so a target with a scripted result neither changes the chunk map
    // nor reaches a bucket.
    auto scripted = target_results_.find(ask->osd_id);
    if (scripted != target_results_.end()) {
      resp->result = scripted->second;
      return resp;
    }
    auto reply = target_replies_.find(ask->osd_id);
    if (reply != target_replies_.end()) {
      resp->reply_value = reply->second;
    } else if (ask->op == BucketLinkChunkOpMsg::kCheckChanged || ask->op == BucketLinkChunkOpMsg::kCheckExported) {
      auto first = chunks_.lower_bound({ask->entry_id, INT64_MIN});
      // lower_bound may land on the next entry's first chunk, so the id has to be compared as
      // well.
      const bool holds = first != chunks_.end() && first->first.first == ask->entry_id;
      // An entry without chunks counts as not dirty: kCheckChanged answers 0 and kCheckExported 1.
      const bool dirty = holds && uploaded_.count(ask->entry_id) == 0;
      resp->reply_value = ask->op == BucketLinkChunkOpMsg::kCheckChanged ? dirty : !dirty;
    }
    // Stands outside the chain above, so the mark is set even for a target with a scripted reply
    // value.
    if (ask->op == BucketLinkChunkOpMsg::kMarkNoUpload) {
      uploaded_.insert(ask->entry_id);
      return resp;
    }
  }
  // The lock of the block above is released by now; UploadPart takes the mutex again through
  // BucketClientFor and would deadlock under it.
  if (ask->op == BucketLinkChunkOpMsg::kExport && (ask->feature_flags & BucketLinkChunkOpMsg::kExportChunk)) {
    // S3 counts parts from 1, the request from 0.
    const int part_number = static_cast<int>(ask->part_number) + 1;
    // For a bucket the table lacks, the chunk map is not consulted, so this succeeds even for a
    // chunk that is not held: part_number 0 is answered as part 1.
    if (buckets_.Buckets().count(ask->put_bucket_id) == 0) {
      resp->parts.push_back({ask->part_number + 1, "\"part-" + std::to_string(ask->part_number) + "\""});
      return resp;
    }
    std::shared_ptr<const std::string> data;
    {
      std::lock_guard lock(mutex_);
      auto chunk = chunks_.find({ask->entry_id, static_cast<int64_t>(ask->part_number)});
      if (chunk == chunks_.end()) {
        resp->result = LormErr_IoError;
        return resp;
      }
      // Sharing the pointer keeps these bytes alive for the upload even if an import or SeedChunks
      // replaces the chunk meanwhile.
      data = chunk->second;
    }
    std::string etag;
    resp->result =
        UploadPart(ask->put_bucket_id, ask->object_key, ask->upload_id, part_number, std::move(data), etag);
    if (resp->result == LormErr_OK) resp->parts.push_back({static_cast<uint32_t>(part_number), etag});
    return resp;
  }
  if (ask->op != BucketLinkChunkOpMsg::kImport || !(ask->feature_flags & BucketLinkChunkOpMsg::kImportChunk)) {
    return resp;
  }
  const ChunkS3Info& s3i = ask->s3_info;
  uint64_t chunk = s3i.strip_size;
  if (std::optional<std::string> path = names_.PathOf(ask->entry_id)) {
    if (std::optional<SimPatternDesc> pattern = names_.PatternOf(*path)) chunk = pattern->chunk_size;
  }
  // A negative s3_size gives way to the request's file_size: -1 and 300 make 300. Negative results
  // are raised to 0 before the casts, which would otherwise turn them into huge unsigned values.
  const int64_t known_size = s3i.s3_size >= 0 ? s3i.s3_size : ask->file_size;
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(known_size, 0));
  const uint64_t offset = static_cast<uint64_t>(std::max<int64_t>(s3i.s3_offset, 0));
  std::string data;
  SimFetchRecord record;
  record.asked = req.received;
  record.osd = ask->osd_id;
  record.conn_id = req.conn_id;
  // With a size of 10 MiB and chunks of 4 MiB, offset 8 MiB fetches the last 2 MiB. An offset at
  // or past the size makes no GET: an empty chunk is stored and no record is kept.
  if (offset < size) {
    const uint64_t length = std::min<uint64_t>(chunk, size - offset);
    resp->result = Fetch(s3i.buckets.bucket_id, s3i.s3_key, offset, length, data, record);
    // A failed fetch leaves an earlier chunk in place and adds no record.
    if (resp->result != LormErr_OK) return resp;
  }
  std::lock_guard lock(mutex_);
  chunks_[{ask->entry_id, static_cast<int64_t>(ask->part_number)}] =
      std::make_shared<const std::string>(std::move(data));
  if (offset < size) fetch_records_.push_back(record);
  return resp;
}

aws::ClientConfiguration SimChunkStore::ConfigFor(const S3BucketCfg& cfg) {
  aws::ClientConfiguration config;
  config.scheme = cfg.protocol == S3BucketCfg::kHttps ? aws::Scheme::kHttps : aws::Scheme::kHttp;
  config.endpoint_override = cfg.host;
  if (!cfg.region.empty()) config.region = cfg.region;
  config.request_timeout_ms = 30000;
  config.connect_timeout_ms = 2000;
  return config;
}

aws::S3Client SimChunkStore::ClientFor(const S3BucketCfg& cfg) {
  return aws::S3Client({cfg.access, cfg.secret, cfg.token}, ConfigFor(cfg), aws::PayloadSigning::kNever, false);
}

int32_t SimChunkStore::UploadPart(uint32_t bucket_id, const std::string& key, const std::string& upload_id,
                                  int part_number, std::shared_ptr<const std::string> data,
                                  std::string& etag) const {
  // A copy of the table, so `bucket` stays valid through the upload without holding a lock on the
  // table.
  const std::map<uint32_t, S3BucketCfg> buckets = buckets_.Buckets();
  auto bucket = buckets.find(bucket_id);
  if (bucket == buckets.end()) return LormErr_DontExist;
  std::shared_ptr<const aws::S3Client> client = BucketClientFor(bucket_id, bucket->second);
  aws::UploadPartRequest put;
  put.bucket = bucket->second.bucket_name;
  put.key = key;
  put.part_number = part_number;
  put.upload_id = upload_id;
  put.body = aws::RequestBody::FromShared(std::move(data));
  aws::UploadPartOutcome outcome = client->UploadPart(put);
  if (!outcome.IsSuccess()) return LormErr_RpcSendFailed;
  etag = outcome.GetResult().etag;
  return LormErr_OK;
}

std::shared_ptr<const aws::S3Client> SimChunkStore::BucketClientFor(uint32_t bucket_id,
                                                                   const S3BucketCfg& cfg) const {
  {
    // The description is compared too, so a bucket id whose table entry has changed does not get
    // the old client.
    std::lock_guard lock(mutex_);
    auto known = bucket_clients_.find(bucket_id);
    if (known != bucket_clients_.end() && known->second.first == cfg) return known->second.second;
  }
  // Made outside the lock: the other targets' answers need not wait for it.
  // The client can be neither copied nor moved: made in place from the
  // returned value.
  std::shared_ptr<const aws::S3Client> client(new aws::S3Client(ClientFor(cfg)));
  std::lock_guard lock(mutex_);
  auto& slot = bucket_clients_[bucket_id];
  // Another thread may have filled the slot while this one built its client. If that one fits the
  // same description it is kept and ours is dropped, so both callers share one; a replaced client
  // lives on while a transfer holds it.
  if (!slot.second || !(slot.first == cfg)) slot = {cfg, std::move(client)};
  return slot.second;
}

int32_t SimChunkStore::Fetch(uint32_t bucket_id, const std::string& key, uint64_t offset, uint64_t length,
                             std::string& data, SimFetchRecord& record) const {
  const std::map<uint32_t, S3BucketCfg> buckets = buckets_.Buckets();
  auto bucket = buckets.find(bucket_id);
  if (bucket == buckets.end()) return LormErr_DontExist;
  const S3BucketCfg& cfg = bucket->second;
  std::shared_ptr<const aws::S3Client> client = BucketClientFor(bucket_id, cfg);
  // The sink writes straight into this buffer, so it must have its full size before the GET and
  // must not be resized until the GET returns.
  data = room_.Take(length);
  aws::GetObjectRequest get;
  get.bucket = cfg.bucket_name;
  get.key = key;
  // HTTP ranges include their last byte: offset 8 and length 4 ask for bytes=8-11. `length` must
  // be at least 1.
  get.range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
  get.sink = aws::ResponseSink::ToBuffer(data.data(), data.size());
  record.started = std::chrono::steady_clock::now();
  // The lambda ends the gauge's scope as soon as GetObject returns, so the in-flight count covers
  // the GET alone.
  aws::GetObjectOutcome got = [&] {
    SimInFlightGauge::Scope in_flight(fetches_);
    return client->GetObject(get);
  }();
  record.ended = std::chrono::steady_clock::now();
  if (!got.IsSuccess()) {
    data.clear();
    return got.GetError().GetErrorType() == aws::S3Errors::kNoSuchKey ? LormErr_SaveError : LormErr_RpcSendFailed;
  }
  record.first_byte_us = got.GetResult().first_byte_us;
  record.total_us = got.GetResult().total_us;
  // A shorter answer cuts off the buffer's unused zero bytes, which would otherwise be stored as
  // object data.
  data.resize(std::min<uint64_t>(got.GetResult().content_length, length));
  return LormErr_OK;
}

}  // namespace sim
