// s3_event_info: one event of an S3 event notification as the receiver
// decoded it, and s3link::S3ServerType, the kind of service that sent the
// notification (the values are shared with the subscription settings of
// bucket links, SubscribeConfig::server_type).
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace s3link {

enum class S3ServerType : uint32_t {
  kAliOss = 1,
  kBaiduBos = 2,
  kCeph = 3,
  // Not recognised.
  kUnknown = 4,
  // The maker's own S3 service ("varaz:s3").
  kVaraz = 5,
  kXsky = 6,
  // An S3 test notification: a top-level "Event" member naming a TestEvent.
  kTestEvent = 7,
};

// Event kinds of s3_event_info::event_kind. 1 is never produced.
inline constexpr uint32_t kS3EventSubscribeTest = 0;
inline constexpr uint32_t kS3EventMultipartDone = 2;
inline constexpr uint32_t kS3EventCreated = 3;
inline constexpr uint32_t kS3EventRemoved = 4;
inline constexpr uint32_t kS3EventOther = 5;

// The mark of the test object whose event confirms a link's subscription.
inline constexpr const char* kSubscribeTestMark = "LORM_TEST_SUBSCRIBE";

}  // namespace s3link

struct s3_event_info {
  s3link::S3ServerType server_type = s3link::S3ServerType::kUnknown;
  uint32_t event_kind = s3link::kS3EventOther;
  std::string bucket;
  std::string key;
  // Filled only from Ceph notifications.
  std::string etag;
  uint64_t size = 0;
};
