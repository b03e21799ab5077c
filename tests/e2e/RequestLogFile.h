// RequestLogFile: reads the stand-in's --request-log file, one line
// "<type> <role> <connection>" per request it received, in arrival order.
// The stand-in appends to it every tenth of a second: a request found there
// shows that every request the stand-in received before it is there too.
//
// Threading: no state; any thread.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

struct LoggedRequest {
  unsigned type = 0;
  // "mgr", "mds" or "oss": the role the request reached.
  std::string role;
  // The stand-in's number of the connection it came on.
  unsigned long long conn = 0;
};

// The requests the file at `path` lists so far, in arrival order (none while
// it does not exist).
inline std::vector<LoggedRequest> ReadRequestLog(const std::string& path) {
  std::vector<LoggedRequest> requests;
  std::ifstream in(path);
  LoggedRequest req;
  while (in >> req.type >> req.role >> req.conn) requests.push_back(req);
  return requests;
}

// The types of the requests the file at `path` lists so far, in arrival
// order.
inline std::vector<unsigned> LoggedRequestTypes(const std::string& path) {
  std::vector<unsigned> types;
  for (const LoggedRequest& req : ReadRequestLog(path)) types.push_back(req.type);
  return types;
}

// How many requests of `type` the file at `path` lists so far.
inline size_t LoggedRequests(const std::string& path, unsigned type) {
  size_t count = 0;
  for (const LoggedRequest& req : ReadRequestLog(path)) count += req.type == type;
  return count;
}
