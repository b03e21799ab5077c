// SimChunkStore: the stand-in's storage servers for the bucket-link chunk
// requests (2187): they hold real chunk bytes, fetched from the bucket the
// way a storage server imports an object.
//
// Storage role:
//   op 1 (import) with the import flag
//       GETs [s3off, s3off + chunk size) of the object, clipped to the
//       object's size, from the bucket the request's S3 information names
//       (the bucket table of SimTieringTable: endpoint, keys, path-style),
//       and stores it as chunk `partno` of the entry. The chunk size is the
//       entry's in the namespace description (the request's strip value
//       when the entry is unknown). DontExist for a bucket not in the
//       table, the store's failure as RpcSendFailed (a missing object as
//       SaveError).
//   op 2 (upload) with the upload flag
//       sends the chunk `partno` it holds for the entry as part partno + 1
//       of the request's upload id and key to the bucket `put_bid` names
//       in the bucket table, and answers that part with the store's ETag
//       (IoError for a chunk it does not hold, the store's failure as
//       RpcSendFailed). A bucket the table does not know gets a placeholder
//       part without any upload: number partno + 1, ETag "\"part-<partno>\""
//   op 3 (dirty?)  reply value 1 when the target holds chunks of the entry
//                  not marked uploaded since they were stored, else 0
//   op 4 (exported?) reply value 1 unless such chunks are held
//   op 5 (no upload) marks the entry's chunks uploaded
//   any other op   0, reply value 0
// A target given a reply value (SetTargetReply) answers the checks with it.
// A target given a result (SetTargetResult) answers it instead, for every
// op. Every answer names the target the request addressed.
//
// Threading: one mutex guards the chunks, the fetch records, the scripted
// results and the bucket clients; the GETs and the part uploads run outside
// it on the connection's thread. The fetches and uploads of one bucket share one
// client (safe to use from any thread), which keeps its connections to the
// store open from chunk to chunk, as a storage server does. The namespace
// and the tiering table outlive this object, and this object the cluster.
// The memory of large chunks is made ahead of their fetches on the room's
// own threads (SimChunkRoom), which this object stops when it goes; a run
// whose chunks are known can have all of it made before it starts
// (MakeRoom).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cluster-sim/ClusterSim.h"
#include "cluster-sim/SimChunkRoom.h"
#include "cluster-sim/SimInFlightGauge.h"
#include "cluster-sim/SimNamespace.h"
#include "cluster-sim/SimTieringTable.h"
#include "s3/client/S3Client.h"

namespace sim {

// One chunk fetch from the bucket as a storage server made it: when its
// request arrived, when the GET started and ended, and the client's own
// times to the answer's first byte and to its end. A benchmark tells from
// them whether a GET waited on the store or on the transfer, and how long
// the chunk request waited before its GET.
struct SimFetchRecord {
  std::chrono::steady_clock::time_point asked{};
  std::chrono::steady_clock::time_point started{};
  std::chrono::steady_clock::time_point ended{};
  int64_t first_byte_us = 0;
  int64_t total_us = 0;
  uint16_t osd = 0;
  uint64_t conn_id = 0;
};

class SimChunkStore {
 public:
  SimChunkStore(SimNamespace& names, SimTieringTable& buckets) : names_(names), buckets_(buckets) {}

  void Install(ClusterSim& cluster);

  // Target `osd` answers `result` (a LormErr) from now on; 0 clears it.
  void SetTargetResult(uint16_t osd, int32_t result);
  // Target `osd` answers the checks with `value`.
  void SetTargetReply(uint16_t osd, uint32_t value);
  // The chunks stored for `entry_id`, by chunk index.
  std::map<int64_t, std::string> Chunks(const std::string& entry_id) const;
  // The chunks of `entry_id` joined in index order.
  std::string Assembled(const std::string& entry_id) const;
  // Every entry that holds a chunk.
  size_t EntryCount() const;
  // Stores `data` as the chunks of `entry_id`, `chunk_size` bytes each (the
  // last one shorter), as written data not yet uploaded.
  void SeedChunks(const std::string& entry_id, const std::string& data, uint64_t chunk_size);
  // Whether the entry's chunks were marked uploaded (op 5) since seeded.
  bool MarkedUploaded(const std::string& entry_id) const;
  // How many chunk fetches from the bucket ran at once (GETs in flight).
  SimInFlightGauge::Figures FetchFigures() const { return fetches_.Get(); }
  // Makes the memory of `chunks` chunks of `length` bytes ready before a
  // run that fetches them, so that no fresh memory is made while it runs;
  // true once it is, false after `timeout`.
  bool MakeRoom(size_t chunks, uint64_t length, std::chrono::milliseconds timeout) {
    room_.Reserve(chunks, length);
    return room_.WaitReady(chunks, timeout);
  }
  // Every chunk fetch that got an answer, in the order they ended.
  std::vector<SimFetchRecord> FetchRecords() const;

 private:
  static constexpr size_t kRoomMakers = 1;
  static constexpr size_t kRoomDepth = 8;

  std::unique_ptr<NetMessage> ChunkOp(const SimRequest& req);
  // The bytes [offset, offset + length) of `key` in bucket `bucket_id`.
  int32_t Fetch(uint32_t bucket_id, const std::string& key, uint64_t offset, uint64_t length,
                std::string& data, SimFetchRecord& record) const;
  // Sends `data` as part `part_number` of the upload to bucket `bucket_id`.
  int32_t UploadPart(uint32_t bucket_id, const std::string& key, const std::string& upload_id, int part_number,
                     std::shared_ptr<const std::string> data, std::string& etag) const;
  // The store's client settings and a client for one bucket of the table.
  static aws::ClientConfiguration ConfigFor(const S3BucketCfg& cfg);
  static aws::S3Client ClientFor(const S3BucketCfg& cfg);
  // The shared client of bucket `bucket_id`, made at its first fetch or
  // upload and made anew when the table describes the bucket differently.
  std::shared_ptr<const aws::S3Client> BucketClientFor(uint32_t bucket_id, const S3BucketCfg& cfg) const;

  SimNamespace& names_;
  SimTieringTable& buckets_;

  mutable std::mutex mutex_;
  // Guarded by mutex_. A chunk's bytes never change once stored (a new
  // store replaces them): an upload sends them as they are, without a copy,
  // while the map may change meanwhile.
  std::map<std::pair<std::string, int64_t>, std::shared_ptr<const std::string>> chunks_;
  std::map<uint16_t, int32_t> target_results_;
  std::map<uint16_t, uint32_t> target_replies_;
  // Entries whose chunks were marked uploaded since they were stored.
  std::set<std::string> uploaded_;
  // The fetches that got an answer, in the order they ended.
  std::vector<SimFetchRecord> fetch_records_;
  // By bucket id: the description a client was made for, and the client.
  mutable std::map<uint32_t, std::pair<S3BucketCfg, std::shared_ptr<const aws::S3Client>>> bucket_clients_;

  // Thread-safe by themselves. Room for as many chunks as a few storage
  // targets fetch at once, made ahead of their fetches by one maker: the
  // kernel hands out fresh pages to one thread several times faster than
  // to several at once.
  mutable SimInFlightGauge fetches_;
  mutable SimChunkRoom room_{kRoomMakers, kRoomDepth};
};

}  // namespace sim
