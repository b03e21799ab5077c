// DeleteObject: removes one object. Stores answer success for a key that
// does not exist.
#pragma once

#include <string>

#include "s3/client/Outcome.h"

namespace aws {

struct DeleteObjectRequest {
  std::string bucket;
  std::string key;
};
using DeleteObjectOutcome = Outcome<NoResult>;

}  // namespace aws
