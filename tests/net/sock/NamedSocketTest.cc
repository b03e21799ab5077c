/*
 * Runs Unix domain sockets through bind, listen, connect, accept and their failures, then checks
 * the descriptor-keyed PollList. A named socket carries its path from construction, and the host,
 * port or sockaddr given to the connect and bind calls has no effect. Both ends live in one
 * thread, which works because the kernel queues a connection once the server listens. Socket files
 * go into a TempDir declared ahead of the sockets, so it is destroyed after them.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/un.h>

#include "net/sock/NamedSocket.h"
#include "net/sock/PollList.h"
#include "net/sock/SocketTestSupport.h"
#include "support/TempDir.h"

namespace {

using socktest::CaughtText;

TEST(NamedSocket, ServerAndClientOverAPath) {
  TempDir dir;
  std::string path = dir.File("agent.sock");
  NamedSocket server(SocketSettings::BuiltIn(), path, {});
  EXPECT_EQ(server.sock_type(), NICADDRTYPE_NAMED);
  EXPECT_EQ(server.peer_name(), "localhost:" + path);
  EXPECT_EQ(server.peer_addr().ToStr(), "255.255.255.255");
  server.BindToPath();
  EXPECT_EQ(server.peer_name(), "Listen(named socket: " + path + ")");
  // Listening has to come before the client connects; a bound path without a listener refuses the
  // connection.
  server.Listen();

  NamedSocket client(SocketSettings::BuiltIn(), path, {});
  client.Connect("ignored.host", 9999);  // every connect form goes to the path
  std::unique_ptr<Socket> accepted = server.Accept(nullptr, nullptr);
  ASSERT_TRUE(dynamic_cast<NamedSocket*>(accepted.get()));
  EXPECT_EQ(accepted->peer_name(), "localhost:" + path);
  EXPECT_EQ(accepted->sock_type(), NICADDRTYPE_NAMED);
  EXPECT_EQ(accepted->peer_addr().ToStr(), "255.255.255.255");
  EXPECT_EQ(static_cast<NamedSocket*>(accepted.get())->path(), path);

  client.Send("over unix", 9, 0);
  char got[9];
  // The count 9 is the length of "over unix" without its NUL, which is not sent.
  EXPECT_EQ(accepted->RecvExactT(got, 9, 0, 5000), 9);
  EXPECT_EQ(std::string(got, 9), "over unix");

  // Destroying the accepted socket closes its end, so the client's next receive meets end of
  // stream and reports a soft disconnect.
  accepted.reset();
  EXPECT_EQ(CaughtText<SocketDisconnectException>([&] { client.RecvT(got, 9, 0, 5000); }),
            "Soft disconnect peer=localhost:" + path);
}

TEST(NamedSocket, BindToAddrAndSockaddrConnectUseThePath) {
  TempDir dir;
  std::string path = dir.File("b.sock");
  NamedSocket server(SocketSettings::BuiltIn(), path, {});
  // The port is ignored: this binds the path, as the client's successful connect shows.
  server.BindToAddr(7000);
  server.Listen();
  NamedSocket client(SocketSettings::BuiltIn(), path, {});
  sockaddr_in ignored{};
  client.Connect(reinterpret_cast<sockaddr*>(&ignored), sizeof(ignored));
  EXPECT_TRUE(server.Accept(nullptr, nullptr));
}

TEST(NamedSocket, ConnectFailuresAreImmediate) {
  TempDir dir;
  std::string stale = dir.File("stale.sock");
  {
    NamedSocket gone(SocketSettings::BuiltIn(), stale, {});
    // Closing a bound Unix socket does not remove its file. A later connect finds the file and
    // gets "Connection refused", whereas a missing file gives "No such file or directory".
    gone.BindToPath();  // leaves the socket file, with nobody listening
  }
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.File("missing.sock"), "No such file or directory"},
      {stale, "Connection refused"},
  };
  for (const Case& c : cases) {
    NamedSocket client(SocketSettings::BuiltIn(), c.path, {});
    EXPECT_EQ(CaughtText<SocketConnectException>([&] { client.ConnectToPath(); }),
              "Unable to connect to: " + c.path + ". SysErr: " + c.error);
  }
}

TEST(NamedSocket, BindAndPathErrors) {
  TempDir dir;
  std::string path = dir.File("taken.sock");
  NamedSocket first(SocketSettings::BuiltIn(), path, {});
  first.BindToPath();
  NamedSocket second(SocketSettings::BuiltIn(), path, {});
  // Bind does not unlink an existing file, so the second socket fails while the first one still
  // holds the path.
  EXPECT_EQ(CaughtText<SocketException>([&] { second.BindToPath(); }),
            "Unable to bind to named socket: " + path + ". SysErr: Address already in use");

  // The path must leave one byte of sun_path for the NUL. The longest name fits exactly, and one
  // more character makes the constructor throw.
  std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'p');
  EXPECT_NO_THROW(NamedSocket(SocketSettings::BuiltIn(), longest, {}));
  EXPECT_THROW(NamedSocket(SocketSettings::BuiltIn(), longest + "p", {}), SocketException);

  // Construction does not touch the file system, so reusing the taken path is fine here. Accept
  // fails because this socket was not put into listening state.
  NamedSocket unused(SocketSettings::BuiltIn(), path, {});
  EXPECT_EQ(CaughtText<SocketException>([&] { unused.Accept(nullptr, nullptr); }),
            "Error during socket accept(): Invalid argument");
}

TEST(NamedSocket, RdmaOperationsNameTheNamedSocket) {
  NamedSocket s(SocketSettings::BuiltIn(), "/nonexistent/x.sock", {});
  const std::string kText = "Named socket doesn't support gds";
  // The null buffers are harmless because the call throws before using them.
  EXPECT_EQ(CaughtText<SocketException>([&] { s.read(nullptr, 0, 1, 0, 0, 0); }), kText);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.write(nullptr, 0, 1, 0, 0, 0); }), kText);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.readv(nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }), kText);
  EXPECT_EQ(CaughtText<SocketException>([&] { s.writev(nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }), kText);
}

// Holds a bare number; no real descriptor is opened, so the values can be chosen to collide.
struct FakePollable : Pollable {
  explicit FakePollable(int fd) : fd(fd) {}
  int GetFD() const override { return fd; }
  int fd;
};

TEST(PollList, KeepsTheFirstObjectOfADescriptor) {
  FakePollable a(5);
  FakePollable b(5);
  FakePollable c(3);
  PollList list;
  list.add(&a);
  // `b` has the same descriptor as `a`, so this add changes nothing and the first pointer stays.
  list.add(&b);
  list.add(&c);
  EXPECT_EQ(list.Get(5), &a);
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(list.Entries().begin()->first, 3);  // ascending by descriptor

  // Removing a descriptor that is not in the list is a no-op.
  list.RmByFd(42);
  EXPECT_EQ(list.Entries().size(), 2u);
  list.remove(&b);  // same descriptor as `a`: the entry goes
  EXPECT_EQ(list.Get(5), nullptr);
  list.RmByFd(3);
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
