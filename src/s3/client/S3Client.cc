#include "s3/client/S3Client.h"

#include "s3/client/CurlTransport.h"
#include "s3/client/Endpoint.h"
#include "s3/client/ErrorMapping.h"
#include "s3/client/SigV4Signer.h"

namespace aws {

// What every request of the client shares: the parsed endpoint (or why it
// cannot be used), the signer and the connections.
struct S3Client::Transport {
  Transport(const Credentials& credentials, const ClientConfiguration& config)
      : endpoint(ParseEndpoint(config.endpoint_override, config.scheme)),
        signer(credentials, config.region, "s3"),
        curl(config) {}

  const Outcome<Endpoint> endpoint;
  const SigV4Signer signer;
  const CurlTransport curl;
};

S3Client::S3Client(Credentials credentials, ClientConfiguration config, PayloadSigning signing,
                   bool use_virtual_addressing)
    : credentials_(std::move(credentials)),
      config_(std::move(config)),
      signing_(signing),
      use_virtual_addressing_(use_virtual_addressing),
      transport_(std::make_unique<Transport>(credentials_, config_)) {}

S3Client::~S3Client() = default;

HeadBucketOutcome S3Client::HeadBucket(const HeadBucketRequest& request) const {
  if (!transport_->endpoint.IsSuccess()) return transport_->endpoint.GetError();
  if (request.bucket.empty()) return S3Error(0, "InvalidBucketName", "The bucket name is empty", false);
  const Endpoint& endpoint = transport_->endpoint.GetResult();
  BucketAddress address = AddressBucket(endpoint, request.bucket, use_virtual_addressing_);

  HttpRequest http;
  http.method = HttpMethod::kHead;
  http.scheme = endpoint.scheme;
  http.host = std::move(address.host);
  http.path = std::move(address.path);
  transport_->signer.Sign(http, SignsPayload(signing_, endpoint.scheme));

  Outcome<HttpResponse> answer = transport_->curl.Perform(http);
  if (!answer.IsSuccess()) return answer.GetError();
  const HttpResponse& response = answer.GetResult();
  if (response.status >= 200 && response.status < 300) return NoResult{};
  return ErrorFromResponse(response, "NoSuchBucket");
}

}  // namespace aws
