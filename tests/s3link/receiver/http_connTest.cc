#include "s3link/receiver/http_conn.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// A peer gone before its answer: the send fails as a plain error. Were it
// to raise SIGPIPE, the default action would end this process.
TEST(HttpConnTest, ASendToAGonePeerFailsWithoutSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  http_conn conn;
  sockaddr_in6 peer{};
  conn.init(pair[0], peer, 1);
  close(pair[1]);
  conn.HandToWorker();
  conn.ArmAnswer(http_conn::EVENTS_PROCESSED);
  EXPECT_FALSE(conn.WithWorker());
  EXPECT_EQ(conn.write(), http_conn::SendResult::kFailed);
  conn.close_conn(true);
  EXPECT_EQ(conn.Sockfd(), -1);
}
