// CurlTransport: sends one HttpRequest over libcurl and collects the
// answer's status, headers and body.
//
// Time-outs: the connect time-out bounds establishing the connection; the
// request time-out bounds how long the transfer may stall (no byte moved),
// not its whole length, so large transfers are not cut while they make
// progress. libcurl measures stalls in whole seconds: a request time-out
// under one second counts as one second.
//
// HTTPS peers are verified (certificate and host name) against the system's
// trust store, or against the configuration's ca_file when it is set;
// verify_ssl false turns the check off. Redirects are not followed: they are
// answers for the caller to see.
//
// Methods: GET, HEAD, PUT, POST and DELETE. PUT and POST send the request's
// body (memory or a file range) through a read callback with its size as
// Content-Length, and never announce "Expect: 100-continue", so no request
// waits on an interim answer a server may never send. POST carries no
// Content-Type unless the request names one.
//
// Bodies of 2xx answers go to the request's sink when it has one, each
// piece as libcurl hands it over (what arrived is written also when the
// transfer fails); every other body is collected in memory up to the
// request's bound.
//
// Every failure to get an answer becomes an S3Error of type
// kNetworkConnection with status 0, the name "RequestTimeout" (a time-out)
// or "NetworkConnection" (anything else) and libcurl's text, marked
// retryable. An answer whose body ends before its Content-Length (the peer
// closed or reset the connection) is "IncompleteBody", of the same type and
// retryable. A request body that ends early (its file shrank) is a final
// "IncompleteBody". A request whose header names or values hold CR, LF or
// NUL is refused unsent (non-retryable "InvalidHeader"), so no text can add
// headers of its own.
//
// Paths are sent as they are: "." and ".." segments and repeated slashes
// are object key text, never folded into another key.
//
// Cancelling: a request ends, failing "RequestCancelled", once the
// configuration's stop flag or the request's own cancel flag is raised
// (checked before it starts and about once a second at least while it
// runs). The request's progress count is reported as its body goes out.
//
// SIGPIPE is blocked in the calling thread while a transfer runs, so that a
// peer closing the connection cannot end the process.
//
// Idle easy handles are kept (at most max_connections) and reused, with the
// connections they hold open.
//
// Threading: Perform() may be called from any thread at the same time; each
// call uses a handle of its own.
#pragma once

#include <cstddef>
#include <vector>

#include "common/threading/Mutex.h"
#include "s3/client/ClientConfiguration.h"
#include "s3/client/HttpRequest.h"
#include "s3/client/Outcome.h"

namespace aws {

class CurlTransport {
 public:
  explicit CurlTransport(const ClientConfiguration& config);
  ~CurlTransport();

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // The answer, whatever its status, or the S3Error of a request that got
  // none.
  Outcome<HttpResponse> Perform(const HttpRequest& request) const;

 private:
  void* TakeHandle() const;
  void ReturnHandle(void* handle) const;

  // Constant after construction.
  const ClientConfiguration config_;
  const size_t max_idle_handles_;

  mutable Mutex mutex_;
  mutable std::vector<void*> idle_handles_ GUARDED_BY(mutex_);
};

}  // namespace aws
