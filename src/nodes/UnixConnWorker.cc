/*
 * Serves requests that arrive over a local Unix stream whose two ends live in the same worker
 * object. The constructors join the ends, either as a socket pair or through a filesystem path;
 * Run then allocates the buffers and enters RunLoop, which polls the worker end and passes each
 * frame to HandleNewData. A frame that cannot be read, decoded or handled ends the loop, after
 * InvalidateConnection has shut the stream down so that the requester notices.
 */
#include "nodes/UnixConnWorker.h"

#include <unistd.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/syscall.h>

#include "common/threading/ThreadingApp.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/Time.h"
#include "net/msg/MsgRecv.h"
#include "net/msg/NetMessageHeader.h"
#include "net/msg/OpCodes.h"
#include "nodes/LocalRequestHandler.h"

namespace {
// A handler slower than this is worth a line.
constexpr uint32_t kSlowProcessMs = 1000;

// The same event is logged at INFO for a named worker and at WARN for a socket pair one.
void LogInvalidMsg(bool named, const std::string& peer) {
  if (named) {
    LOG(GENERAL, INFO, "Received an invalid msg. Disconnecting to node. peer={}", peer);
  } else {
    LOG(GENERAL, WARN, "Received an invalid msg. Disconnecting to node. peer={}", peer);
  }
}
}  // namespace

// Both ends come connected from one call, so no path is involved. A socket failure is rethrown as
// ModuleInitException, so no half-connected worker comes into being.
LocalConnWorker::LocalConnWorker(const SocketSettings& settings, const std::string& id,
                                 const NicAddressList& local_nics, LocalRequestHandler& handler)
    : UnixConnWorker("localconnw" + id, handler, false) {
  try {
    StandardSocket::CreateSocketPair(settings, AF_UNIX, SOCK_STREAM, 0, local_nics, &worker_end_, &client_end_);
  } catch (const SocketException& e) {
    throw ModuleInitException(e.what());
  }
  SetSocketOptions(worker_end_.get());
  SetSocketOptions(client_end_.get());
}

LocalConnWorker::~LocalConnWorker() {
  worker_end_.reset();
  client_end_.reset();
}

// One thread plays both sides here. That works because connecting to a listening Unix stream
// socket completes through the backlog before Accept is called; Listen must therefore come before
// ConnectToPath, and ConnectToPath before Accept.
CacheConnWorker::CacheConnWorker(const SocketSettings& settings, const std::string& id, const std::string& name,
                                 const NicAddressList& local_nics, LocalRequestHandler& handler)
    : UnixConnWorker("CacheConnWorker" + id, handler, true) {
  bool bound = false;
  try {
    NamedSocket listener(settings, name, local_nics);
    listener.BindToPath();
    // Recorded so that a failure unlinks the path only if this constructor bound it; when
    // BindToPath itself fails, the file there may be someone else's.
    bound = true;
    listener.Listen();
    client_end_ = std::make_unique<NamedSocket>(settings, name, local_nics);
    client_end_->ConnectToPath();
    std::unique_ptr<Socket> accepted = listener.Accept(nullptr, nullptr);
    // Ownership moves from the accepted pointer to worker_end_. The cast is unchecked and relies
    // on Accept returning a StandardSocket.
    worker_end_.reset(static_cast<StandardSocket*>(accepted.release()));
  } catch (const SocketException& e) {
    if (bound) unlink(name.c_str());
    client_end_.reset();
    throw ModuleInitException(e.what());
  }
  // The path served only to join the two ends; the next worker binds it anew.
  unlink(name.c_str());
  SetSocketOptions(worker_end_.get());
}

CacheConnWorker::~CacheConnWorker() {
  worker_end_.reset();
  client_end_.reset();
}

// Keepalive is optional: a failure is logged and the socket is used without it.
void UnixConnWorker::SetSocketOptions(StandardSocket* s) {
  try {
    s->SetSoKeepAlive(true);
  } catch (const SocketException&) {
    LOG(GENERAL, INFO, "Failed to enable SoKeepAlive");
  }
}

// Both buffers are page-aligned. A failed allocation leaves a null pointer, which Run checks
// before serving.
void UnixConnWorker::InitBuffers() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  recv_buf_.reset(static_cast<char*>(std::aligned_alloc(page, kBufferSize)));
  resp_buf_.reset(static_cast<char*>(std::aligned_alloc(page, kBufferSize)));
}

void UnixConnWorker::Run() {
  try {
    RegSignalHandler();
    InitBuffers();
    if (!recv_buf_ || !resp_buf_) {
      // Serving without buffers would read into nothing: close the stream so
      // that the requester's next exchange fails and it invalidates it.
      LOG(GENERAL, ERR, "Failed to alloc buffers. Disconnecting to node. peer={}", worker_socket()->peer_name_);
      InvalidateConnection();
      return;
    }
    RunLoop();
    if (named_) LOG(GENERAL, DBG, "Module stopped");
  } catch (std::exception& e) {
    // Without an application object on this thread there is nobody to hand the exception to, so it
    // is only logged.
    if (ThreadingApp* app = Thread::CurrentApp()) {
      app->HandleModuleException(e);
    } else {
      LOG(GENERAL, ERR, "The module [{}] encountered an unrecoverable error. exception_msg={}", GetName(), e.what());
    }
  }
}

void UnixConnWorker::RunLoop() {
  LOG(GENERAL, DBG, "Ready (thread_id={})", static_cast<long>(syscall(SYS_gettid)));
  while (!IsTerminating()) {
    bool ready = false;
    try {
      // The bounded wait lets the loop look at the termination flag at least every kPollMs while
      // the stream is idle.
      ready = worker_socket()->WaitForIncomingData(kPollMs);
    } catch (const SocketInterruptedPollException&) {
      // An interrupted poll is no error; going back to the loop condition picks up a stop request
      // that may have come with the signal.
      continue;
    } catch (const SocketException& e) {
      LOG(GENERAL, WARN, "Error occurred on the workerEndpoint socket. err={}", e.what());
      return;
    }
    if (!ready) continue;
    // On false the connection has already been shut down, so the loop just ends.
    if (!HandleNewData(recv_buf_.get(), kBufferSize, resp_buf_.get(), kBufferSize)) return;
  }
  // Told to stop between two frames: close this side too, so that the pool's
  // drain of the client end ends at once instead of timing out.
  InvalidateConnection();
}

// Reads and processes exactly one frame. True means the stream stands at a frame boundary and can
// carry the next request; every false return has invalidated the connection first.
bool UnixConnWorker::HandleNewData(char* recv_buf, uint32_t recv_size, char* resp_buf, uint32_t resp_size) {
  const std::string& peer = worker_socket()->peer_name_;
  std::unique_ptr<NetMessage> msg;
  try {
    // The header is read alone because it carries the total frame length, which decides how much
    // more to read.
    worker_socket()->RecvExactT(recv_buf, kNetMessageHeaderSize, 0, kRecvTimeoutMs);
    const uint32_t len = MsgLib::FrameLength(recv_buf);
    // Checked before the body is read, since the rest goes straight into recv_buf. A frame of
    // exactly recv_size bytes still fits.
    if (len > recv_size) {
      if (named_) {
        LOG(GENERAL, INFO, "Received a msg that is too large. Disconnecting to node. peer={}", peer);
      } else {
        LOG(GENERAL, WARN, "Received a msg that is too large. Disconnecting to node. peer={}", peer);
      }
      InvalidateConnection();
      return false;
    }
    if (len < kNetMessageHeaderSize) {
      // A length below the header's own cannot frame a message; nothing
      // behind the header is read or decoded.
      LogInvalidMsg(named_, peer);
      InvalidateConnection();
      return false;
    }
    // The length includes the header, so only the difference is still to come; a message of just a
    // header needs no second read.
    if (len > kNetMessageHeaderSize) {
      worker_socket()->RecvExactT(recv_buf + kNetMessageHeaderSize, len - kNetMessageHeaderSize, 0, kRecvTimeoutMs);
    }
    msg = handler_.CreateMessage(recv_buf, len);
    // Type 0 is treated like a failed decode.
    if (!msg || msg->msg_type == 0) {
      LogInvalidMsg(named_, peer);
      InvalidateConnection();
      return false;
    }
    // The handler gets the stream and the response buffer through this context, so the answer goes
    // out on the worker end during Process.
    NetMessage::RespCtx ctx;
    ctx.sock = worker_socket();
    ctx.resp_buf = resp_buf;
    ctx.resp_buf_size = resp_size;
    Time started;
    const bool handled = handler_.Process(*msg, ctx);
    const uint32_t used = started.ElapsedMS();
    // Measures the handler only, not the receiving. Exactly 1000 ms is not logged, 1001 ms is.
    if (used > kSlowProcessMs) {
      LOG(WORKQUEUES, INFO, "Processed used={}ms msg={}", used, OpCodes::ToStr(msg->msg_type));
    }
    if (handled) return true;
    if (named_) {
      LOG(GENERAL, INFO, "Failed to handle msg={}. Disconnect peer={}", OpCodes::ToStr(msg->msg_type), peer);
    } else {
      LOG(GENERAL, INFO, "Failed to handle msg={} peer={}", OpCodes::ToStr(msg->msg_type), peer);
    }
  } catch (const SocketTimeoutException&) {
    LOG(GENERAL, INFO, "Connection timed out. peer={}", peer);
  } catch (const SocketDisconnectException& e) {
    LOG(GENERAL, INFO, "err={}", e.what());
  } catch (const SocketException& e) {
    LOG(GENERAL, INFO, "Connection error. peer={}, err={}", peer, e.what());
  }
  // Reached when the handler reports failure or a socket exception was caught. The position in the
  // stream is no longer certain then, so it is closed rather than reused.
  InvalidateConnection();
  return false;
}

// Shuts the worker end down and drains it for up to kDrainMs. A socket error is ignored because
// the connection is being given up anyway; the socket object itself lives on until the destructor.
void UnixConnWorker::InvalidateConnection() {
  try {
    worker_socket()->ShutdownAndRecvDisconnect(kDrainMs);
  } catch (const SocketException&) {
  }
}
