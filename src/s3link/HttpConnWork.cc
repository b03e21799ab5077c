/*
 * Answers every request with EVENTS_PROCESSED through its connection slot, reading the body only
 * for its logged size; an answer the slot does not take is logged and dropped.
 */
#include "s3link/HttpConnWork.h"

#include "common/toolkit/Log.h"

void HttpConnWork::Process(char*, unsigned, char*, unsigned) {
  int sockfd = request_.conn.sockfd;
  LOG(GENERAL, DBG, "HttpConnWork process start sockfd={} content_length={}_{}", sockfd, request_.content_length,
      request_.body.size());
  http_conn::HTTP_CODE code = http_conn::EVENTS_PROCESSED;
  LOG(GENERAL, DBG, "HttpConnWork write sockfd={} err={}", sockfd, static_cast<int>(code));
  if (!request_.conn.Answer(code)) LOG(GENERAL, DBG, "Answer dropped: the connection is gone sockfd={}", sockfd);
}
