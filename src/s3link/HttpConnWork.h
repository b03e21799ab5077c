// HttpConnWork: one complete HTTP request of the receiver of S3 event
// notifications, processed on a worker of the HTTP work queue, which then
// answers it through its connection slot; the receiver thread sends the
// answer. The body's events are not decoded yet: every request is answered
// as processed (200).
//
// HttpRequest: what the receiver hands over of a request.
//
// Threading: a work is touched by its producer (the receiver), then by one
// worker.
#pragma once

#include <string>

#include "common/threading/Work.h"
#include "s3link/http_conn.h"

struct HttpRequest {
  HttpConnRef conn;
  std::string body;
  int content_length = 0;
  std::string user_agent;
};

class HttpConnWork : public Work {
 public:
  explicit HttpConnWork(HttpRequest request) : request_(std::move(request)) {}

  void Process(char* bufIn, unsigned bufInLen, char* bufOut, unsigned bufOutLen) override;

 private:
  HttpRequest request_;
};
