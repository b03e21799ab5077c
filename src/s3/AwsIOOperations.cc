// The object operations of AwsIO besides the transfers (those are in
// AwsIO.cc): head, delete, list, the multipart upload a caller drives, and
// the bucket test.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "common/toolkit/Assert.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "s3/AwsIO.h"
#include "s3/AwsS3ClientPool.h"
#include "s3/S3RequestLoop.h"
#include "s3/client/Hashing.h"

namespace tiering {

namespace {

// Head, list and completion all pass their object ETags through here, so the values they hand out
// have one form and can be compared with each other. The argument is taken by value because Strip
// edits in place and the outcome it comes from is const.
std::string UnquotedEtag(std::string etag) {
  StringTk::Strip(etag);
  return etag;
}

}  // namespace

// Works on the bucket bound to this object and ignores the flag, so both values give the same
// result.
Status AwsIO::HeadObject(Context& ctx, bool) {
  return Head(bucket_cfg, ctx);
}

// Takes the bucket as a parameter so that CompleteMultipartUpload can look in the bucket of its
// upload, which need not be the bound one. The context's result fields are written only on
// success; after a failure they keep what they held before.
Status AwsIO::Head(const S3BucketCfg& cfg, Context& ctx) {
  PooledClient client(pool_, cfg);
  if (!client) return Status::kRefused;
  // The lambda runs once per attempt, each time with the client of the endpoint the loop has
  // picked, so it must be repeatable and must not keep the client it is given.
  aws::HeadObjectOutcome outcome = RequestLoop(*client, ctx.key, [&](const aws::S3Client& s3) {
    return s3.HeadObject({cfg.bucket_name, ctx.key});
  });
  if (outcome.IsSuccess()) {
    const aws::HeadObjectResult& head = outcome.GetResult();
    auto meta = head.metadata.find(kOldEtagMeta);
    // Absent metadata sets the field to empty instead of leaving it alone, so a context used for
    // an earlier object cannot carry that object's value over.
    ctx.old_etag_meta = meta == head.metadata.end() ? std::string() : meta->second;
    ctx.size = head.content_length;
    ctx.etag = UnquotedEtag(head.etag);
    ctx.last_modified = head.last_modified_ms;
    return Status::kOk;
  }
  const aws::S3Error& error = outcome.GetError();
  // A missing object has its own status and no log line, since callers may probe for a key. An
  // answer to HEAD has no body to carry an error code, so a plain 404 has to count as missing too,
  // beside kNoSuchKey. A network error here is one that the request loop did not get past.
  switch (error.GetErrorType()) {
    case aws::S3Errors::kResourceNotFound:
    case aws::S3Errors::kNoSuchKey:
      return Status::kNotFound;
    case aws::S3Errors::kNetworkConnection:
      return Status::kTransient;
    default:
      LOG(S3, ERR, "Failed to head object={} err={} msg={}", ctx.key, static_cast<int>(error.GetErrorType()),
          error.GetMessage());
      return Status::kRefused;
  }
}

// S3 also reports success when the key did not exist, so kOk means the key is gone, not that it
// was there before. Failures keep the detail of the S3 error through FromAwsS3Error, where most
// operations here answer plain kRefused.
Status AwsIO::DelObject(Context& ctx) {
  PooledClient client(pool_, bucket_cfg);
  if (!client) return Status::kRefused;
  aws::DeleteObjectOutcome outcome = RequestLoop(*client, ctx.key, [&](const aws::S3Client& s3) {
    return s3.DeleteObject({bucket_cfg.bucket_name, ctx.key});
  });
  if (outcome.IsSuccess()) {
    LOG(S3, DBG, "Deleted key. key={} from s3_hostname={}", ctx.key, bucket_cfg.host);
    return Status::kOk;
  }
  LOG(S3, ERR, "Failed to delete. key={} from s3_hostname={}, exception={}, err_msg={}", ctx.key, bucket_cfg.host,
      outcome.GetError().GetExceptionName(), outcome.GetError().GetMessage());
  return Status::FromAwsS3Error(outcome.GetError());
}

// Fetches one page per call. The position lives in the context: marker says where to start and is
// moved on for the next call, and truncated tells whether another call is needed. On failure the
// marker and the objects stay as they were, so the same call can be made again.
Status AwsIO::ListObjects(ListObjectsContext& ctx) {
  Assert(pool_ != nullptr, "");
  PooledClient client(pool_, ctx.bucket_cfg);
  if (!client) return Status::kRefused;
  aws::ListObjectsRequest request;
  request.bucket = ctx.bucket_cfg.bucket_name;
  request.prefix = ctx.prefix;
  request.marker = ctx.marker;
  // A batch of 0 would ask for empty pages without end; the store's own
  // page size applies instead.
  if (ctx.batch > 0) request.max_keys = ctx.batch;
  // A listing has no key, so the text of the context names the request in the loop and in the
  // failure line.
  const std::string text = ctx.ToStr();
  aws::ListObjectsOutcome outcome =
      RequestLoop(*client, text, [&](const aws::S3Client& s3) { return s3.ListObjects(request); });
  if (!outcome.IsSuccess()) {
    LOG(S3, WARN, "Failed to list objects req={} err={}", text, outcome.GetError().GetMessage());
    return Status::kRefused;
  }
  const aws::ListObjectsResult& page = outcome.GetResult();
  // Each page replaces the one before, so a caller that pages must take the objects out before
  // calling again.
  ctx.objects.clear();
  for (const aws::ListedObject& listed : page.contents) {
    ObjectMeta object;
    object.key = listed.key;
    object.size = listed.size;
    object.last_modified = listed.last_modified_ms;
    object.etag = UnquotedEtag(listed.etag);
    ctx.objects.push_back(std::move(object));
  }
  // For example, a truncated page with keys a, b and c and no next marker leaves the marker at c,
  // and the next call lists from after c.
  ctx.marker = page.next_marker;
  // Without a delimiter stores send no NextMarker: the next page starts
  // after this page's last key, or paging would start over at page one.
  if (page.is_truncated && ctx.marker.empty() && !page.contents.empty()) ctx.marker = page.contents.back().key;
  ctx.truncated = page.is_truncated;
  LOG(S3, DBG, "Listed objects nr={} marker={} truncated={}", ctx.objects.size(), ctx.marker, ctx.truncated);
  return Status::kOk;
}

// Returns the id that the part uploads and the completion need, or an empty string on failure. The
// metadata has to be given here because S3 takes it when an upload is started, not when it is
// completed; CompleteMultipartUpload later compares it with its own meta argument, so both calls
// must get the same value.
std::string AwsIO::CreateMultipartUploadID(const S3BucketCfg& cfg, const std::string& key, const std::string& meta) {
  PooledClient client(pool_, cfg);
  if (!client) return "";
  aws::CreateMultipartUploadOutcome outcome = RequestLoop(*client, key, [&](const aws::S3Client& s3) {
    aws::CreateMultipartUploadRequest request;
    request.bucket = cfg.bucket_name;
    request.key = key;
    request.content_type = "text/plain";
    request.metadata = {{kOldEtagMeta, meta}};
    return s3.CreateMultipartUpload(request);
  });
  return outcome.IsSuccess() ? outcome.GetResult().upload_id : std::string();
}

// The bytes are only viewed, so they must stay valid until this returns. Request and body are
// built inside the lambda, which gives each attempt a fresh body that starts at the first byte.
Status AwsIO::PutPart(AwsS3Client& client, JointPutContext& ctx, int32_t part_number, std::string_view bytes) {
  aws::UploadPartOutcome outcome = RequestLoop(client, ctx.key, [&](const aws::S3Client& s3) {
    aws::UploadPartRequest request;
    request.bucket = ctx.bucket_cfg.bucket_name;
    request.key = ctx.key;
    request.part_number = part_number;
    request.upload_id = ctx.upload_id;
    request.body = aws::RequestBody::FromMemory(bytes);
    // S3 checks the body against this digest and rejects a part that was damaged on the way.
    request.content_md5 = aws::Md5Base64(bytes);
    return s3.UploadPart(request);
  });
  if (!outcome.IsSuccess()) {
    LOG(S3, WARN, "Failed to put local={} s3={}:{} partno={} err={}", ctx.local_path, ctx.bucket_cfg.bucket_id, ctx.key,
        part_number, outcome.GetError().GetMessage());
    return Status::kRefused;
  }
  // Recorded only after success, so the list holds just the parts the store has accepted. The ETag
  // is kept as received, and completion sends it back in that form.
  ctx.completed_parts.push_back({part_number, outcome.GetResult().etag});
  return Status::kOk;
}

// Sends the bytes from start_offset up to, but not including, end_offset as parts of at most
// part_length bytes, one after another.
Status AwsIO::PutJointObject(JointPutContext& ctx) {
  PooledClient client(pool_, ctx.bucket_cfg);
  if (!client) return Status::kRefused;
  // The index counts from 0 while S3 part numbers start at 1, so index 0 is sent as part 1.
  int32_t part_number = ctx.part_index + 1;
  auto refuse = [&](const std::string& why) {
    LOG(S3, WARN, "Failed to put local={} s3={}:{} partno={} err={}", ctx.local_path, ctx.bucket_cfg.bucket_id, ctx.key,
        part_number, why);
    return Status::kRefused;
  };
  int fd = open(ctx.local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  // Closes the file on every return below, including those from inside the read loop.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  uint64_t offset = ctx.start_offset;
  // An empty range succeeds without sending a part. It is tested before the part length, so a
  // length of 0 is refused only when there are bytes to send; the loop below would never advance
  // with it.
  if (offset >= ctx.end_offset) return Status::kOk;
  if (ctx.part_length == 0) return refuse("the part length is 0");

  // One buffer serves all parts. It can be refilled because PutPart returns only when its request
  // is over.
  std::unique_ptr<char[]> chunk(new char[ctx.part_length]);
  while (offset < ctx.end_offset) {
    // The last part takes what is left: a range of 10 bytes with a part length of 4 gives parts of
    // 4, 4 and 2.
    const uint64_t length = std::min<uint64_t>(ctx.part_length, ctx.end_offset - offset);
    uint64_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from where it stopped until the
    // part is full. A return of 0 means the file ends before the range does.
    while (got < length) {
      ssize_t n = pread(fd, chunk.get() + got, length - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refuse(std::strerror(errno));
      // A part that was not read in full is never sent.
      if (n == 0) return refuse("read " + std::to_string(got) + " of " + std::to_string(length) + " bytes");
      got += static_cast<uint64_t>(n);
    }
    Status status = PutPart(*client, ctx, part_number, std::string_view(chunk.get(), length));
    // Parts sent before the failure stay recorded in the context.
    if (!status.ok()) return status;
    part_number += ctx.part_step;
    offset += length;
  }
  return Status::kOk;
}

// Sends one part of part_length bytes from memory; the path in the context is used only for the
// log, and the offsets are not used.
Status AwsIO::PutJointObjectFromBuffer(JointPutContext& ctx, const char* data) {
  LOG(S3, DBG, "Start to put key={} id={} partno={} len={}", ctx.key, ctx.upload_id, ctx.part_index, ctx.part_length);
  PooledClient client(pool_, ctx.bucket_cfg);
  if (!client) return Status::kRefused;
  // A null pointer is refused only when bytes are expected; with a length of 0 it goes on as an
  // empty part.
  if (!data && ctx.part_length > 0) {
    LOG(S3, WARN, "Failed to put local={} s3={}:{} partno={} err={}", ctx.local_path, ctx.bucket_cfg.bucket_id, ctx.key,
        ctx.part_index + 1, "no bytes to send");
    return Status::kRefused;
  }
  Status status = PutPart(*client, ctx, ctx.part_index + 1, std::string_view(data, data ? ctx.part_length : 0));
  if (!status.ok()) return status;
  LOG(S3, DBG, "Finished to put key={} id={} partno={} len={} err={}", ctx.key, ctx.upload_id, ctx.part_index,
      ctx.part_length, "");
  return Status::kOk;
}

Status AwsIO::CompleteMultipartUpload(const S3BucketCfg& cfg, const std::string& key, const std::string& upload_id,
                                      std::vector<JointPutCompletedPart>& parts, std::string& etag, std::string meta) {
  // S3 requires the parts in ascending order of their numbers, and they may have been recorded in
  // another order. This reorders the caller's own vector.
  std::stable_sort(parts.begin(), parts.end(), JointPutCompletedPart::Compare);
  PooledClient client(pool_, cfg);
  if (!client) return Status::kRefused;
  aws::CompleteMultipartUploadRequest request;
  request.bucket = cfg.bucket_name;
  request.key = key;
  request.upload_id = upload_id;
  for (const JointPutCompletedPart& part : parts) request.parts.push_back({part.part_number, part.etag});
  aws::CompleteMultipartUploadOutcome outcome =
      RequestLoop(*client, key, [&](const aws::S3Client& s3) { return s3.CompleteMultipartUpload(request); },
                  {.keep_up_on_no_such_upload = true});
  if (outcome.IsSuccess()) {
    etag = UnquotedEtag(outcome.GetResult().etag);
    LOG(GENERAL, DBG, "Completed upload key={} new_etag={}", key, etag);
    return Status::kOk;
  }
  const aws::S3Error& error = outcome.GetError();
  if (error.GetErrorType() == aws::S3Errors::kNoSuchUpload) {
    // The upload may have been completed already (an earlier answer lost):
    // the object now under the key tells, through the bucket the completion
    // was for.
    Context head;
    head.key = key;
    // The metadata is compared only after a successful head, as the field is filled only then. A
    // match means the object under the key carries the value this upload was created with, so the
    // call reports success with that object's ETag; a different value means some other object is
    // there, and the completion is refused.
    if (Head(cfg, head).ok() && head.old_etag_meta == meta) {
      etag = head.etag;
      LOG(GENERAL, DBG, "Completed upload key={} new_etag={}", key, etag);
      return Status::kOk;
    }
    LOG(GENERAL, WARN, "Failed to complete multipart upload upload_id={} key={} err={} old_s3_etag={} old_lorm_meta={}",
        upload_id, key, error.GetMessage(), head.old_etag_meta, meta);
    return Status::kRefused;
  }
  LOG(GENERAL, WARN, "Failed to complete multipart upload upload_id={} key={} err={}", upload_id, key,
      error.GetMessage());
  return Status::kRefused;
}

// Goes to the bound bucket, whereas CreateMultipartUploadID takes its bucket as an argument, so
// this fits only uploads started in the bound one.
Status AwsIO::AbortMultipartUpload(const std::string& key, const std::string& upload_id) {
  PooledClient client(pool_, bucket_cfg);
  if (!client) return Status::kRefused;
  aws::AbortMultipartUploadOutcome outcome =
      RequestLoop(*client, key,
                  [&](const aws::S3Client& s3) {
                    return s3.AbortMultipartUpload({bucket_cfg.bucket_name, key, upload_id});
                  },
                  {.key_before_error = true});
  std::string error;
  if (!outcome.IsSuccess()) {
    error = outcome.GetError().GetMessage();
    LOG(S3, WARN, "Failed to id={} abortkey={} err={}", upload_id, key, error);
  }
  LOG(S3, DBG, "Abort upload key={} id={} err={}", key, upload_id, error);
  return outcome.IsSuccess() ? Status::kOk : Status::kRefused;
}

// With all_hosts set, the first host that fails ends the test with a failure naming it. Without
// it, one host that answers is enough. No object key is touched, only the bucket itself is asked
// for.
TestBucketResult AwsIO::TestBucket(const S3BucketCfg& cfg, bool all_hosts) {
  std::vector<std::string> hosts;
  StringTk::explode(cfg.host, ',', &hosts);
  if (hosts.size() > kMaxTestHosts) return {false, "Host nums must not exceed 10", ""};

  // The record is tested as the pool will use it: the same scheme,
  // addressing and credentials, token included.
  aws::ClientConfiguration config;
  config.scheme = AwsS3Client::SchemeOf(cfg);
  if (!cfg.region.empty()) config.region = cfg.region;
  config.verify_ssl = true;
  // This operation also runs without a pool; it then has no stop flag and no CA file from the
  // settings.
  std::shared_ptr<const aws::CancelFlag> stop = pool_ ? pool_->stop_flag() : nullptr;
  if (pool_) config.ca_file = pool_->settings().ca_file;
  config.stop = stop;
  aws::RetryStrategy::Sleeper sleeper;
  // Pauses between tries wait on the stop flag instead of sleeping, so that a stopping agent need
  // not sit them out. The lambda holds its own reference to the flag.
  if (stop) sleeper = [stop](std::chrono::milliseconds pause) { (void)stop->WaitFor(pause); };
  config.retry_strategy = std::make_shared<aws::StandardRetryStrategy>(3, std::move(sleeper));
  const aws::Credentials credentials = AwsS3Client::MakeCredentials(cfg);

  bool ok = false;
  std::string err;
  for (const std::string& host : hosts) {
    // The client is immutable: one per host.
    config.endpoint_override = host;
    aws::S3Client client(credentials, config, aws::PayloadSigning::kNever, AwsS3Client::UsesVirtualHost(cfg));
    aws::HeadBucketOutcome outcome = client.HeadBucket({cfg.bucket_name});
    if (outcome.IsSuccess()) {
      ok = true;
      // The loop goes on after a success, so the remaining hosts are tried as well.
      continue;
    }
    err = outcome.GetError().GetMessage();
    if (all_hosts) {
      LOG(S3, WARN, "Test hostname={}, bucket={}, err={}", cfg.host, cfg.bucket_name, err);
      return {false, host + "  " + err, ""};
    }
  }
  LOG(S3, DBG, "Test hostname={}, bucket={}, err={}", cfg.host, cfg.bucket_name, err);
  // With hosts a and b, where a answers and b fails, and all_hosts unset, this returns true
  // together with b's message. Callers must therefore judge by the flag and not by whether the
  // message is empty.
  return {ok, err, ""};
}

}  // namespace tiering
