// s3link::BucketLinkFileOp: one file-level request of a bucket-link job to
// the storage targets that hold the file's chunks, and its merged result
// (BucketLinkOps::OperateFileChunks fans it out into one chunk request per
// chunk or per target).
//
// Ownership: the caller's, on its stack; it fills the inputs, the call
// writes the outputs.
//
// Threading: only the calling thread touches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/toolkit/LormErr.h"
#include "s3/S3IORecords.h"

namespace s3link {

struct BucketLinkFileOp {
  // The file operations; the same number travels in every chunk request.
  static constexpr uint32_t kImport = 1;
  static constexpr uint32_t kUploadParts = 2;
  static constexpr uint32_t kCheckDirty = 3;
  static constexpr uint32_t kCheckExported = 4;
  static constexpr uint32_t kSetDontUpload = 5;

  // Whether `op` addresses a batch of chunks (otherwise one request per
  // storage target).
  static bool IsBatchOp(uint32_t op) { return op == kImport || op == kUploadParts; }

  uint32_t op = 0;
  // Batch operations: the first chunk (byte offset / chunk size) and the
  // number of chunks of the batch.
  int64_t chunk_start = 0;
  int64_t chunk_count = 0;
  // Set when the batch reached past the end of the file; the upload loop
  // tests `done`, the import loop `at_end`.
  bool at_end = false;
  bool done = false;
  // kUploadParts: the multipart upload and its object key.
  std::string upload_id;
  std::string key;
  // kUploadParts: the parts the targets uploaded, in chunk order.
  std::vector<tiering::JointPutCompletedPart> parts;
  // kCheckDirty: set when any target holds dirty data.
  bool dirty = false;
  // kCheckExported: cleared when any target holds data not exported; the
  // caller starts it at true.
  bool exported = true;
  LormErr err = LormErr_OK;
};

}  // namespace s3link
