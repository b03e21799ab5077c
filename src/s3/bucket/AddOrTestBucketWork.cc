/*
 * Validates a bucket request, probes the bucket and, for an add, registers it at the master
 * management node. Run picks the operation; AddBucket goes through TestBucket, which goes through
 * CheckAddBucketConfig, so an add passes the same checks as a test. The check fills cfg_, which
 * the probe and the add exchange read, so it has to come first. A step that fails sets the answer
 * itself and returns false, and its callers leave that answer in place.
 */
#include "s3/bucket/AddOrTestBucketWork.h"

#include <fmt/format.h>

#include <vector>

#include "common/toolkit/Log.h"
#include "common/toolkit/StringTk.h"
#include "net/messages/s3/S3InfoMsgs.h"
#include "s3/S3IO.h"
#include "s3/bucket/BucketExchange.h"

namespace {

bool IsPort(const std::string& text) {
  // Five digits at most keep the number within an int, 99999 at the largest, so the range test
  // below sees the real value.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const int port = StringTk::StrToInt(text);
  return port >= 1 && port <= 65535;
}

// Shared by host names and bucket names, so loosening it for one loosens the other. Characters
// such as '/', '?', '@' and '%', which would change the meaning of a URL, stay out.
bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The dot admits IPv6 text that ends in a dotted IPv4 part.
bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// The entry must not be empty, since front() on an empty string is undefined; IsHostList relies on
// the split to drop empty pieces.
bool IsEndpoint(const std::string& entry) {
  if (entry.front() == '[') {
    const size_t close = entry.find(']');
    // At least two characters must stand between the brackets: in "[::]:80" the closing one is at
    // index 3, the lowest accepted.
    if (close == std::string::npos || close < 3) return false;
    for (size_t i = 1; i < close; ++i)
      if (!IsIpv6Char(entry[i])) return false;
    // The port is mandatory after a bracketed address: "[::1]" has size 5 and its bracket at index
    // 4, so the size test fails and nothing past the end is read.
    return entry.size() > close + 1 && entry[close + 1] == ':' && IsPort(entry.substr(close + 2));
  }
  const size_t colon = entry.find(':');
  // Without a colon, find gives npos and substr takes the whole entry as the name. With several
  // colons the rest lands in the port text, so an unbracketed "fe80::1" leaves ":1" and IsPort
  // refuses it.
  const std::string name = entry.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name)
    if (!IsHostNameChar(c)) return false;
  return colon == std::string::npos || IsPort(entry.substr(colon + 1));
}

}  // namespace

bool AddOrTestBucketWork::IsHostList(const std::string& host) {
  std::vector<std::string> entries;
  StringTk::explode(host, ',', &entries);
  // Text made of commas alone gives no entries and would otherwise pass the loop unchecked.
  if (entries.empty()) return false;
  for (const std::string& entry : entries)
    if (!IsEndpoint(entry)) return false;
  return true;
}

bool AddOrTestBucketWork::IsBucketName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsHostNameChar(c)) return false;
  return true;
}

void AddOrTestBucketWork::Run() {
  // The request body's lines name "Process", the name operators look for.
  LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Incoming rpc request add or test bucket name={}",
         fields_.bucket_name);
  if (fields_.op == PaskAgent::AddOrTestBucketRequest::ADD_BUCKET) {
    if (!AddBucket()) return;
    LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Added bucket name={}", fields_.bucket_name);
    // Only the code is set here, because AddBucket has already answered with the text that carries
    // the new id.
    result_->set_error_code(LormErr_OK);
  } else if (fields_.op == PaskAgent::AddOrTestBucketRequest::TEST_BUCKET) {
    if (!TestBucket()) return;
    LOG_AT(LogSite::Named("Process"), GENERAL, INFO, "Tested bucket name={}", fields_.bucket_name);
    SetResult(LormErr_OK, "Test bucket successfully.");
  } else {
    LOG_AT(LogSite::Named("Process"), GENERAL, WARN, "Invalid bucket operation type");
    SetResult(LormErr_InvalidArgument, "Invalid operation type.");
  }
}

// Stops at the first refusal and leaves cfg_ partly filled, so cfg_ may be used only after a true
// return.
bool AddOrTestBucketWork::CheckAddBucketConfig() {
  // The refusals are the check's lines, not the lambda's.
  auto refuse = [this](const char* logged, const char* answered) {
    LOG_AT(LogSite::Named("CheckAddBucketConfig"), GENERAL, WARN, "{}", logged);
    SetResult(LormErr_InvalidArgument, answered);
    return false;
  };
  if (fields_.host_name.empty()) return refuse("Host name must be specified", "Host name must be specified.");
  if (!IsHostList(fields_.host_name))
    return refuse("Failed to check bucket config for invalid host", "Failed to check bucket config for invalid host.");
  cfg_.host = fields_.host_name;
  if (fields_.bucket_name.empty()) return refuse("Bucket name must be specified", "Bucket name must be specified.");
  if (!IsBucketName(fields_.bucket_name))
    return refuse("Failed to check bucket config for invalid bucket name",
                  "Failed to check bucket config for invalid bucket name.");
  cfg_.bucket_name = fields_.bucket_name;
  // The protocol is a raw number from the request, so a value outside the known ones is refused
  // here and never reaches the record.
  switch (fields_.protocol) {
    case PaskAgent::BucketConfig::HTTPS:
      cfg_.protocol = S3BucketCfg::kHttps;
      break;
    case PaskAgent::BucketConfig::HTTP:
      cfg_.protocol = S3BucketCfg::kHttp;
      break;
    default:
      return refuse("Failed to check bucket config for invalid protocol",
                    "Failed to check bucket config for invalid protocol.");
  }
  // The API counts the style the other way round from the record.
  switch (fields_.uri_style) {
    case PaskAgent::BucketConfig::PATH:
      cfg_.uri = S3BucketCfg::kPathStyle;
      break;
    case PaskAgent::BucketConfig::VIRTUAL_HOST:
      cfg_.uri = S3BucketCfg::kVirtualHost;
      break;
    default:
      return refuse("Failed to check bucket config for invalid uri style", "Failed to check bucket config for uri style.");
  }
  cfg_.region = fields_.region;
  cfg_.access = fields_.access_key;
  cfg_.secret = fields_.secret_access_key;
  if (fields_.lib_type != PaskAgent::BucketConfig::AWS)
    return refuse("Failed to check bucket config for invalid s3 type",
                  "Failed to check bucket config for invalid s3 type.");
  cfg_.type = static_cast<uint8_t>(S3LibraryType::kAws);
  cfg_.token = fields_.token;
  return true;
}

bool AddOrTestBucketWork::TestBucket() {
  if (!CheckAddBucketConfig()) {
    LOG(GENERAL, WARN, "Failed to check test bucket config, bucket name={}", fields_.bucket_name);
    return false;
  }
  // The field checks above still apply; only the probe is skipped.
  if (fields_.add_without_test) return true;
  std::shared_ptr<tiering::S3IO> io = tiering::CreateS3IO(static_cast<S3LibraryType>(cfg_.type), env_.s3_pool);
  // A null io counts as a failed test, and the order of the two conditions keeps it from being
  // dereferenced.
  if (!io || !io->TestBucket(cfg_, true).ok) {
    const std::string text = fmt::format("Failed to test bucket, bucket name={}", fields_.bucket_name);
    Fail(LormErr_InvalidArgument, text);
    return false;
  }
  return true;
}

bool AddOrTestBucketWork::AddBucket() {
  if (!TestBucket()) return false;
  NodeRef master = env_.RefMasterMgr();
  if (!master) {
    LOG(GENERAL, WARN, "Failed to reference master mgr");
    SetResult(LormErr_InternalError, "Failed to reference master mgr.");
    return false;
  }
  // The id is 0 because the bucket has none yet; the node's answer brings it.
  BucketAnswer answer = SendBucketOp(*master, S3BucketInfoMsg::kOpAdd, 0, &cfg_);
  // The exchange is judged before the result, which stays at its initial 0 when the exchange fails
  // and would read as success.
  if (answer.exchange != LormErr_OK) {
    LOG(GENERAL, WARN, "Failed to connect to mgr master");
    SetResult(LormErr_RpcSendFailed, "Failed to connect to mgr master.");
    return false;
  }
  // Anything but the one added record leaves the id unknown.
  if (answer.result != LormErr_OK || answer.cfgs.size() != 1) {
    LOG(GENERAL, WARN, "Failed to set bucket");
    SetResult(LormErr_InternalError, "Failed to set bucket.");
    return false;
  }
  const uint32_t id = answer.cfgs.front().bucket_id;
  LOG(GENERAL, DBG, "Add bucket successfully. bucket_id={}", id);
  SetResult(LormErr_OK, fmt::format("Add bucket successfully, bucket id={}", id));
  return true;
}
