// HttpConnWork: one complete HTTP request of the receiver of S3 event
// notifications, processed on a worker of the HTTP work queue, which then
// answers it through its connection slot (sending the answer itself when
// the socket takes it whole; see http_conn).
//
// Process decodes the body (Base64 first for an "Aliyun" user agent),
// tells the sending service from the body's own marks, turns its
// notification format into s3_event_info records (Aliyun OSS, Baidu BOS,
// Ceph, XSKY and the maker's own service) and processes them one after the
// other (ProcessS3Events); the answer code says whether the service should
// send the notification again. A body the agent cannot read is answered
// 400, so that it never looks delivered. An event whose key cannot name a
// file (IsImportableKey) is done without anything sent for it; a request
// whose processing throws is answered 500 (AnswerFailure). A body in the
// plain form of JSON (see JsonView) is read without jsoncpp's value tree,
// which costs several times the rest of a request; any other body, and one
// the view cannot answer for, is read with jsoncpp, with the same results.
//
// HttpRequest: what the receiver hands over of a request.
//
// Threading: a work is touched by its producer (the receiver), then by one
// worker.
#pragma once

#include <list>
#include <memory>
#include <string>

#include <json/json.h>

#include "common/threading/Work.h"
#include "s3link/receiver/IS3HttpProcessor.h"
#include "s3link/receiver/S3EventInfo.h"
#include "s3link/receiver/http_conn.h"

struct S3EventEnv;

struct HttpRequest {
  HttpConnRef conn;
  std::string body;
  int content_length = 0;
  std::string user_agent;
};

class HttpConnWork : public Work {
 public:
  // The budget of communication failures one request may wait out, and
  // the pause after each.
  static constexpr int kRetryBudget = 30;
  static constexpr int kRetryPauseSeconds = 10;

  // `processor` is the request's own; `env` is shared by the works (and the
  // processors they hold) and lives as long as the last of them.
  HttpConnWork(HttpRequest request, std::shared_ptr<IS3HttpProcessor> processor,
               std::shared_ptr<const S3EventEnv> env)
      : request_(std::move(request)), processor_(std::move(processor)), env_(std::move(env)) {}

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;
  // Answers 500 unless the request was answered already.
  void AnswerFailure() override;

  // The answer code of the request, without answering it.
  [[nodiscard]] http_conn::HTTP_CODE Decide();

  bool IsEventFromAli() const;
  static s3link::S3ServerType GetEventSource(const Json::Value& root);
  static bool GetS3EventsInfoByType(const Json::Value& root, s3link::S3ServerType type,
                                    std::list<s3_event_info>& events);
  static bool ParseAliEvents(const Json::Value& root, std::list<s3_event_info>& events);
  static bool ParseBosEvents(const Json::Value& root, std::list<s3_event_info>& events);
  static bool ParseCephEvents(const Json::Value& root, std::list<s3_event_info>& events);
  static bool ParseTessariEvents(const Json::Value& root, std::list<s3_event_info>& events);
  static bool ParseXskyEvents(const Json::Value& root, std::list<s3_event_info>& events);

  int ProcessS3Events(std::list<s3_event_info>& events);
  int ProcessS3Event(s3_event_info& event, int& retries);

 private:
  HttpRequest request_;
  const std::shared_ptr<IS3HttpProcessor> processor_;
  const std::shared_ptr<const S3EventEnv> env_;
};
