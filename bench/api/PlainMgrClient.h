// PlainMgrClient: the model the agent's ListAcl is set beside: a plain
// client that makes the round trips of the agent's road to the management
// server on blocking sockets: the four downloads of the cluster-map refresh
// (OSD mapping, standby groups, EC groups, pools), sent at once on four
// connections and answered in that order, then the rule listing of the
// path. The request frames are encoded once, with the agent's message
// classes; an answer is read as a whole frame and only its type is checked
// (no decoding, no pool of connections, no master lookup, and no refresh
// shared between callers).
//
// Threading: ListAcl from any number of threads at once; each thread keeps
// four connections of its own to the server, made on its first call and
// again after a failed exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/toolkit/LormErr.h"

class PlainMgrClient {
 public:
  // The management server on 127.0.0.1:`port`; `path` is the listed path.
  PlainMgrClient(int port, const std::string& path);

  static constexpr size_t kRefreshDownloads = 4;

  // The five exchanges; LormErr_OK with the echoed path in `result`, or the
  // error with a text.
  LormErr ListAcl(std::string* result) const;

 private:
  struct Trip {
    std::vector<char> frame;
    uint16_t answer_type = 0;
  };

  bool ReadAnswer(int fd, const Trip& trip, std::vector<char>& answer, std::string* result) const;

  int port_;
  std::string path_;
  std::vector<Trip> trips_;
};
