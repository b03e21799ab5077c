// ClientManager: one endpoint of a pooled S3 client -- the SDK client that
// reaches it, whether it is in the rotation, and its position in the
// bucket's host list.
//
// The transfer manager of the endpoint, which runs the multipart transfers
// on the pooled client's executor, joins these fields when the object
// transfers are built; until then an endpoint serves single requests only.
//
// Ownership: the endpoint shares its SDK client; the owning AwsS3Client
// keeps its endpoints in a vector that never changes after construction, so
// a ClientManager* stays valid as long as the client lives.
//
// Threading: `client` and `index` are constant after construction; `active`
// is guarded by the owning AwsS3Client's mutex.
#pragma once

#include <cstdint>
#include <memory>

#include "s3/client/S3Client.h"

struct ClientManager {
  std::shared_ptr<aws::S3Client> client;
  bool active = true;
  uint32_t index = 0;
};
