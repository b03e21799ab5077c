// S3Client: an S3 client of one endpoint, signing every request with AWS
// Signature Version 4. Requests are sent over libcurl; an answer that is
// not 2xx becomes an S3Error with the answer's error code, type and message
// (ErrorMapping.h).
//
// Payload signing: with PayloadSigning::kNever, requests over HTTPS carry
// "UNSIGNED-PAYLOAD"; over plain HTTP the payload hash is always computed,
// because nothing else protects the body. A file body of up to 8 MiB (a
// part's size) is read into memory once, hashed and sent from there, so the
// bytes sent are the bytes hashed; a larger one is hashed from the file,
// piece by piece, before it is sent from the file.
//
// Addressing: virtual-host style puts the bucket into the host name
// (bucket.endpoint), path style into the path (endpoint/bucket). A bucket
// name that is no single lower-case host label, and an endpoint given as an
// IP address, are always addressed in path style (Endpoint.h). Object keys
// are percent-encoded with '/' kept, alike in the URL and in the signature.
//
// Retries: each call runs the configuration's retry strategy (a
// DefaultRetryStrategy when it names none): a failure whose retryable flag
// is set is tried again after the strategy's pause, signed anew. The
// retryable failures are those without an answer (connect failure,
// time-out, reset, a body cut short), 5xx, 429 and 408 answers with codes
// no list names, and the codes marked so in S3Errors.cc ("InternalError",
// "ServiceUnavailable", "SlowDown", "Throttling", "RequestTimeout",
// "RequestExpired", "RequestTimeTooSkewed"). Each retry is logged (DBG).
//
// Cancelling: GetObject, PutObject and UploadPart take a RequestControl
// that can end them while they run; the configuration's stop flag ends
// every request, and a raised flag is never retried (RequestControl.h).
//
// Requests that cannot be made fail unsent and are never retried: an empty
// bucket ("InvalidBucketName"), an empty key or upload id
// ("MissingParameter"), a header text with a line break ("InvalidHeader"),
// a GetObject without a sink. An endpoint text that is not host[:port]
// ("InvalidEndpoint", status 0) is marked retryable, as an endpoint that
// cannot be reached is, so rotation over a host list skips it and the probe
// of down endpoints never marks it up; it too is not retried here.
//
// No error text and no log line holds the secret key, the session token,
// a signing key or an Authorization value.
//
// Threading: every request may be made from any thread at the same time;
// the client is immutable after construction.
#pragma once

#include <memory>
#include <string>

#include "s3/client/ClientConfiguration.h"
#include "s3/client/Credentials.h"
#include "s3/client/HttpRequest.h"
#include "s3/client/Outcome.h"
#include "s3/client/model/DeleteObject.h"
#include "s3/client/model/GetObject.h"
#include "s3/client/model/HeadBucket.h"
#include "s3/client/model/HeadObject.h"
#include "s3/client/model/ListObjects.h"
#include "s3/client/model/MultipartUpload.h"
#include "s3/client/model/PutObject.h"

namespace aws {

class S3Client {
 public:
  S3Client(Credentials credentials, ClientConfiguration config, PayloadSigning signing, bool use_virtual_addressing);
  ~S3Client();

  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  // Success when the bucket exists and the key may use it; a bodiless 404 is
  // "NoSuchBucket", 403 "AccessDenied", 301 "PermanentRedirect" (naming the
  // bucket's region when the answer does).
  HeadBucketOutcome HeadBucket(const HeadBucketRequest& request) const;

  // The body goes into the request's sink; the result counts its bytes. A
  // range past the object's end is "InvalidRange", a failed If-Match
  // "PreconditionFailed" (412), a body longer than a buffer sink
  // "ResponseBodyTooLarge", one shorter than announced "IncompleteBody".
  GetObjectOutcome GetObject(const GetObjectRequest& request) const;
  PutObjectOutcome PutObject(const PutObjectRequest& request) const;
  // A missing object is a bodiless 404: "NoSuchKey" of type
  // kResourceNotFound.
  HeadObjectOutcome HeadObject(const HeadObjectRequest& request) const;
  DeleteObjectOutcome DeleteObject(const DeleteObjectRequest& request) const;
  ListObjectsOutcome ListObjects(const ListObjectsRequest& request) const;

  CreateMultipartUploadOutcome CreateMultipartUpload(const CreateMultipartUploadRequest& request) const;
  UploadPartOutcome UploadPart(const UploadPartRequest& request) const;
  CompleteMultipartUploadOutcome CompleteMultipartUpload(const CompleteMultipartUploadRequest& request) const;
  AbortMultipartUploadOutcome AbortMultipartUpload(const AbortMultipartUploadRequest& request) const;

  // The service name the client signs for: "s3".
  const char* GetServiceClientName() const { return "s3"; }
  const ClientConfiguration& Config() const { return config_; }

 private:
  struct Transport;
  struct Call;

  // Validates, signs and sends `call`, with retries; the answer of the
  // last attempt that was a 2xx, or the error that ended the call.
  Outcome<HttpResponse> Send(Call& call) const;

  const Credentials credentials_;
  const ClientConfiguration config_;
  const PayloadSigning signing_;
  const bool use_virtual_addressing_;
  std::unique_ptr<Transport> transport_;
};

}  // namespace aws
