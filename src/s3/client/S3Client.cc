/*
 * Turns each S3 operation into an HTTP request and its answer into a typed result. An operation
 * fills a Call with its query, headers, body and limits, and hands it to Send, which checks it,
 * addresses it, hashes the payload and runs the attempts. Send returns an answer only for a
 * success, so the operations read headers or XML without looking at the status. The endpoint,
 * signer, connections and retry strategy live in one Transport that is built with the client and
 * shared by its calls.
 */
#include "s3/client/S3Client.h"

#include <utility>
#include <vector>

#include "common/toolkit/Log.h"
#include "s3/client/AnswerReaders.h"
#include "s3/client/CurlTransport.h"
#include "s3/client/Endpoint.h"
#include "s3/client/ErrorMapping.h"
#include "s3/client/SigV4Signer.h"

namespace aws {

// What every request of the client shares: the parsed endpoint (or why it
// cannot be used), the signer, the connections and the retry strategy.
struct S3Client::Transport {
  // A bad endpoint does not stop construction: the parse error is kept and each Send returns it.
  // Without a configured strategy the default one is created here, so the pointer is set either
  // way.
  Transport(const Credentials& credentials, const ClientConfiguration& config)
      : endpoint(ParseEndpoint(config.endpoint_override, config.scheme)),
        signer(credentials, config.region, "s3"),
        curl(config),
        retry_strategy(config.retry_strategy ? config.retry_strategy : std::make_shared<DefaultRetryStrategy>()) {}

  const Outcome<Endpoint> endpoint;
  const SigV4Signer signer;
  const CurlTransport curl;
  const std::shared_ptr<RetryStrategy> retry_strategy;
};

// One request as the operations describe it, before it is addressed and
// signed.
struct S3Client::Call {
  // The operation's name, for the retry log line.
  const char* operation;
  HttpMethod method;
  // The bucket, key, upload id, sink and control are borrowed from the caller's request, which
  // must stay alive until Send returns.
  std::string_view bucket;
  // Set for requests on an object; its key must not be empty.
  const std::string* key = nullptr;
  // Set for requests of an upload; its id must not be empty.
  const std::string* upload_id = nullptr;
  // Send moves the query, headers and body out, so a Call serves for one Send only.
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  RequestBody body;
  const ResponseSink* sink = nullptr;
  const RequestControl* control = nullptr;
  size_t max_response_body = kMaxErrorBodyBytes;
  // The code of a bodiless 404.
  std::string_view not_found_code;
  // Whether a 2xx answer may carry an <Error> body instead of its result.
  bool error_in_success_body = false;
};

namespace {

// A signed file body up to this size is read into memory once, hashed and
// sent from there, rather than read once to hash it and once more to send
// it: the size of a multipart part by default, whose upload slots bound how
// many such bodies are held at a time. Larger bodies stream from the file
// both times.
constexpr uint64_t kReadOnceLimit = 8ull << 20;

// Makes the error for a request that is turned down before anything is sent: status 0 and not
// retryable. Names other than InvalidHeader, InvalidBucketName among them, get the
// missing-parameter type.
S3Error Refused(std::string name, std::string message) {
  S3Errors type = name == "InvalidHeader" ? S3Errors::kInvalidParameterValue : S3Errors::kMissingParameter;
  return S3Error(type, 0, std::move(name), std::move(message), false);
}

void AddMetadata(HttpHeaders& headers, const Metadata& metadata) {
  for (const auto& [name, value] : metadata) headers.emplace_back(kMetadataPrefix + name, value);
}

void AddIfSet(HttpHeaders& headers, const char* name, const std::string& value) {
  // An empty value means the caller did not set the field, so the header is left out rather than
  // sent empty.
  if (!value.empty()) headers.emplace_back(name, value);
}

// The fields GetObject and HeadObject both read from an object's headers.
template <typename Result>
void ReadObjectHeaders(const HttpResponse& response, Result& result) {
  result.etag = HeaderOr(response, "etag");
  // A date that gives no value becomes 0, so 0 means unknown to the caller.
  result.last_modified_ms = ParseHttpDateMs(HeaderOr(response, "last-modified")).value_or(0);
  result.metadata = UserMetadata(response.headers);
}

}  // namespace

S3Client::S3Client(Credentials credentials, ClientConfiguration config, PayloadSigning signing,
                   bool use_virtual_addressing)
    : credentials_(std::move(credentials)),
      config_(std::move(config)),
      signing_(signing),
      use_virtual_addressing_(use_virtual_addressing),
      transport_(std::make_unique<Transport>(credentials_, config_)) {}

// Defined here because destroying the unique_ptr needs the complete Transport type.
S3Client::~S3Client() = default;

// Checks the call, builds the HTTP request once, then signs and performs it until an attempt
// succeeds or the strategy gives up. The error returned is that of the last attempt, unless the
// call was cancelled during a pause.
Outcome<HttpResponse> S3Client::Send(Call& call) const {
  // These checks come first, so a call that cannot work costs no file read and no connection.
  if (!transport_->endpoint.IsSuccess()) return transport_->endpoint.GetError();
  if (call.bucket.empty()) return Refused("InvalidBucketName", "The bucket name is empty");
  if (call.key && call.key->empty()) return Refused("MissingParameter", "The object key is empty");
  if (call.upload_id && call.upload_id->empty()) return Refused("MissingParameter", "The upload id is empty");
  const Endpoint& endpoint = transport_->endpoint.GetResult();
  BucketAddress address = AddressBucket(endpoint, call.bucket, use_virtual_addressing_);

  HttpRequest http;
  http.method = call.method;
  http.scheme = endpoint.scheme;
  http.host = std::move(address.host);
  http.path = std::move(address.path);
  // Joins with exactly one slash: path "/" and key "a/b" give "/a/b", while "/bucket" gives
  // "/bucket/a/b". The key is added unencoded at this point.
  if (call.key) http.path += (http.path == "/" ? "" : "/") + *call.key;
  http.query = std::move(call.query);
  http.headers = std::move(call.headers);
  http.body = std::move(call.body);
  http.sink = call.sink;
  http.max_response_body = call.max_response_body;
  http.control = call.control;

  // This marker stands in for the hash when the payload is not signed; the body is then not read
  // before it is sent.
  std::string payload_hash(kUnsignedPayload);
  if (SignsPayload(signing_, endpoint.scheme)) {
    // The body is replaced before hashing, so the hash and all attempts use the same bytes even if
    // the file changes meanwhile.
    if (http.body.kind() == RequestBody::Kind::kFile && http.body.Size() <= kReadOnceLimit) {
      Outcome<RequestBody> read = http.body.ReadOnce();
      if (!read.IsSuccess()) return read.GetError();
      http.body = std::move(read.GetResult());
    }
    // Hashed once, outside the loop, because the body is the same for all attempts; only the
    // signature is renewed.
    Outcome<std::string> hash = http.body.Sha256Hex();
    if (!hash.IsSuccess()) return hash.GetError();
    payload_hash = std::move(hash.GetResult());
  }

  const RetryStrategy& strategy = *transport_->retry_strategy;
  // `retries` counts the retries already made, so it is 0 when the first attempt fails, as the
  // strategy expects.
  for (long retries = 0;; retries++) {
    // Signed anew for every attempt: a retry after a long pause must not
    // carry a stale date.
    transport_->signer.SignWithPayloadHash(http, payload_hash);
    Outcome<HttpResponse> answer = transport_->curl.Perform(http);
    S3Error error;
    // Three kinds of failure end up in one `error`: no usable answer from the transport, a status
    // outside 200 to 299, and a success status whose body carries an error. The last is looked for
    // only when the operation asks for it.
    if (!answer.IsSuccess()) {
      error = answer.GetError();
    } else if (answer.GetResult().status < 200 || answer.GetResult().status >= 300) {
      error = ErrorFromResponse(answer.GetResult(), call.not_found_code);
    } else if (std::optional<S3Error> carried;
               call.error_in_success_body && (carried = ErrorInSuccessBody(answer.GetResult()))) {
      error = std::move(*carried);
    } else {
      return answer;
    }
    if (!strategy.ShouldRetry(error, retries)) return error;
    long delay_ms = strategy.CalculateDelayBeforeNextRetry(error, retries);
    LOG(S3, DBG, "Retrying S3 {} key={} retry={} pause_ms={} status={} err={} msg={}", call.operation,
        call.key ? *call.key : std::string(), retries + 1, delay_ms, error.GetResponseCode(),
        error.GetExceptionName(), error.GetMessage());
    // The strategy's pause does not look at the cancel flags, which is why they are checked right
    // after it.
    strategy.Pause(std::chrono::milliseconds(delay_ms));
    // A stop that came during the pause ends the call here, before another
    // attempt is signed.
    if (IsCancelled(config_.stop.get(), call.control)) return RequestCancelledError();
  }
}

HeadBucketOutcome S3Client::HeadBucket(const HeadBucketRequest& request) const {
  Call call{"HeadBucket", HttpMethod::kHead, request.bucket};
  // An answer to HEAD has no body to name the error, so a 404 needs its code from here.
  call.not_found_code = "NoSuchBucket";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return NoResult{};
}

GetObjectOutcome S3Client::GetObject(const GetObjectRequest& request) const {
  // Refused before sending, as the sink would otherwise fail only once the body arrives.
  if (request.sink.kind() == ResponseSink::Kind::kNone)
    return Refused("MissingParameter", "GetObject has no sink for the object's body");
  Call call{"GetObject", HttpMethod::kGet, request.bucket, &request.key};
  // The range is passed on as the caller wrote it; it is not parsed here.
  AddIfSet(call.headers, "Range", request.range);
  AddIfSet(call.headers, "If-Match", request.if_match);
  call.sink = &request.sink;
  call.control = &request.control;
  call.not_found_code = "NoSuchKey";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  const HttpResponse& response = answer.GetResult();
  GetObjectResult result;
  // This is the count of bytes the sink received, so for a ranged request it is the length of the
  // range and not of the whole object.
  result.content_length = response.sink_bytes;
  result.first_byte_us = response.first_byte_us;
  result.total_us = response.total_us;
  ReadObjectHeaders(response, result);
  return result;
}

PutObjectOutcome S3Client::PutObject(const PutObjectRequest& request) const {
  Call call{"PutObject", HttpMethod::kPut, request.bucket, &request.key};
  AddIfSet(call.headers, "Content-Type", request.content_type);
  AddMetadata(call.headers, request.metadata);
  // Copying the body is cheap for shared, borrowed and file bodies: the bytes are not duplicated.
  call.body = request.body;
  call.control = &request.control;
  // A PUT creates the key, so a 404 is taken to mean the bucket and not the object.
  call.not_found_code = "NoSuchBucket";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return PutObjectResult{HeaderOr(answer.GetResult(), "etag")};
}

// No control is set, so between attempts only the client's own stop flag can end the call. The
// length comes from the answer's headers, as there is no body to count.
HeadObjectOutcome S3Client::HeadObject(const HeadObjectRequest& request) const {
  Call call{"HeadObject", HttpMethod::kHead, request.bucket, &request.key};
  call.not_found_code = "NoSuchKey";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  const HttpResponse& response = answer.GetResult();
  HeadObjectResult result;
  result.content_length = ContentLength(response);
  ReadObjectHeaders(response, result);
  return result;
}

DeleteObjectOutcome S3Client::DeleteObject(const DeleteObjectRequest& request) const {
  Call call{"DeleteObject", HttpMethod::kDelete, request.bucket, &request.key};
  call.not_found_code = "NoSuchKey";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return NoResult{};
}

ListObjectsOutcome S3Client::ListObjects(const ListObjectsRequest& request) const {
  Call call{"ListObjects", HttpMethod::kGet, request.bucket};
  // The prefix is sent even when empty, while an empty marker is left out and the listing starts
  // at the beginning.
  call.query.emplace_back("prefix", request.prefix);
  if (!request.marker.empty()) call.query.emplace_back("marker", request.marker);
  // The limit is optional rather than zero by default, so an explicit 0 is still sent.
  if (request.max_keys) call.query.emplace_back("max-keys", std::to_string(*request.max_keys));
  // A listing can be far longer than an error text, so it gets its own limit.
  call.max_response_body = kMaxListingBodyBytes;
  call.not_found_code = "NoSuchBucket";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return ReadListObjects(answer.GetResult());
}

CreateMultipartUploadOutcome S3Client::CreateMultipartUpload(const CreateMultipartUploadRequest& request) const {
  Call call{"CreateMultipartUpload", HttpMethod::kPost, request.bucket, &request.key};
  // The parameter has no value; its presence alone makes this POST start an upload.
  call.query.emplace_back("uploads", "");
  AddIfSet(call.headers, "Content-Type", request.content_type);
  AddMetadata(call.headers, request.metadata);
  call.not_found_code = "NoSuchBucket";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  // A success status is not enough: without a readable id the upload could not be continued, so
  // the call fails. This happens after Send, so it is not retried.
  Outcome<std::string> upload_id = ReadUploadId(answer.GetResult());
  if (!upload_id.IsSuccess()) return upload_id.GetError();
  return CreateMultipartUploadResult{std::move(upload_id.GetResult())};
}

UploadPartOutcome S3Client::UploadPart(const UploadPartRequest& request) const {
  // Passing the upload id as well makes Send refuse an empty one before it goes into a request.
  Call call{"UploadPart", HttpMethod::kPut, request.bucket, &request.key, &request.upload_id};
  call.query.emplace_back("partNumber", std::to_string(request.part_number));
  call.query.emplace_back("uploadId", request.upload_id);
  // The digest is the caller's, for instance from RequestBody::Md5Base64; none is computed here.
  AddIfSet(call.headers, "Content-MD5", request.content_md5);
  call.body = request.body;
  call.control = &request.control;
  call.not_found_code = "NoSuchUpload";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return UploadPartResult{HeaderOr(answer.GetResult(), "etag")};
}

CompleteMultipartUploadOutcome S3Client::CompleteMultipartUpload(
    const CompleteMultipartUploadRequest& request) const {
  Call call{"CompleteMultipartUpload", HttpMethod::kPost, request.bucket, &request.key, &request.upload_id};
  call.query.emplace_back("uploadId", request.upload_id);
  // The XML is a temporary, so the body has to own it: Send may need it again for a retry.
  call.body = RequestBody::FromString(CompleteUploadXml(request.parts));
  call.not_found_code = "NoSuchUpload";
  // S3 can answer 200 before the parts are joined and report a failure in the body. With this flag
  // Send treats such an answer as an error, and retries it when it is retryable.
  call.error_in_success_body = true;
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  Outcome<std::string> etag = ReadCompletedETag(answer.GetResult());
  if (!etag.IsSuccess()) return etag.GetError();
  return CompleteMultipartUploadResult{std::move(etag.GetResult())};
}

AbortMultipartUploadOutcome S3Client::AbortMultipartUpload(const AbortMultipartUploadRequest& request) const {
  Call call{"AbortMultipartUpload", HttpMethod::kDelete, request.bucket, &request.key, &request.upload_id};
  call.query.emplace_back("uploadId", request.upload_id);
  // A 404 here is reported as an upload that does not exist. It is returned as an error, so a
  // caller for whom a vanished upload is fine has to accept that code itself.
  call.not_found_code = "NoSuchUpload";
  Outcome<HttpResponse> answer = Send(call);
  if (!answer.IsSuccess()) return answer.GetError();
  return NoResult{};
}

}  // namespace aws
