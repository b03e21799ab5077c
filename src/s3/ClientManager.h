// ClientManager: one endpoint of a pooled S3 client -- the SDK client that
// reaches it, the transfer manager that runs its multipart transfers on
// the pooled client's multipart executor, whether it is in the rotation,
// and its position in the bucket's host list.
//
// Ownership: the endpoint shares its SDK client and transfer manager; the
// owning AwsS3Client
// keeps its endpoints in a vector that never changes after construction, so
// a ClientManager* stays valid as long as the client lives.
//
// Threading: `client`, `transfer_manager` and `index` are constant after
// construction (the owner drops them only when it is destroyed); `active`
// is guarded by the owning AwsS3Client's mutex.
#pragma once

#include <cstdint>
#include <memory>

#include "s3/client/S3Client.h"
#include "s3/client/transfer/TransferManager.h"

struct ClientManager {
  std::shared_ptr<aws::S3Client> client;
  std::shared_ptr<aws::TransferManager> transfer_manager;
  bool active = true;
  uint32_t index = 0;
};
