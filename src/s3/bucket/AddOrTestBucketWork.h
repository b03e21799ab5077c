// AddOrTestBucketWork: registers a bucket at the master management node, or
// only tests it. The request's fields are checked and turned into a bucket
// record first (CheckAddBucketConfig); then, unless add_without_test is set,
// every endpoint must answer HeadBucket with the given keys (TestBucket);
// an add then sends the record (op 0) and reads back the id the node gave.
// Every refusal comes before the one add exchange.
//
// Besides the request's own rules, the check refuses an endpoint that is not
// host[:port] or [IPv6]:port and a bucket name outside S3's characters: both
// end up in the URLs of the S3 requests.
//
// Built by the API's Bucket service, run once by a worker of the API request
// queue; it answers in the response's ResMes and counts the counter, never
// touching the service's error-code word (the call answers OK).
//
// Threading: as AdminWork; the environment is shared and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "admin/AdminWork.h"
#include "namespace/WorkEnv.h"
#include "net/messages/s3/records/S3BucketCfg.h"
#include "proto/bucket.pb.h"

class AddOrTestBucketWork : public AdminWork {
 public:
  // The request fields, enums as the raw numbers received.
  struct Fields {
    uint32_t op = 0;
    std::string host_name;
    std::string bucket_name;
    uint32_t protocol = 0;
    uint32_t uri_style = 0;
    std::string region;
    std::string access_key;
    std::string secret_access_key;
    uint32_t lib_type = 0;
    std::string token;
    bool add_without_test = false;
  };

  AddOrTestBucketWork(PaskAgent::AddOrTestBucketResponse* response, SynchronizedCounter* counter,
                      const WorkEnv& env, Fields fields)
      : AdminWork(response->mutable_result(), counter), env_(env), fields_(std::move(fields)) {}

  // Whether `host` is a list of host[:port] or [IPv6]:port entries
  // separated by ',' (empty pieces ignored, at least one entry).
  static bool IsHostList(const std::string& host);
  // Whether `name` holds only letters, digits, '.', '-' and '_'.
  static bool IsBucketName(const std::string& name);

 private:
  void Run() override;

  // Fills cfg_ from the fields; false with the refusal answered.
  bool CheckAddBucketConfig();
  bool TestBucket();
  bool AddBucket();

  const WorkEnv& env_;
  // The record built from the request: a new one until the check fills it.
  S3BucketCfg cfg_;
  const Fields fields_;
};
