// mc::SendReqSpecifySock: one request over a socket the caller opened itself,
// outside every pool, with a short fixed wait for the answer. It only tells
// whether a complete response frame came back; the answer is neither decoded
// nor checked. A connection pool probes a NIC pair with it for the NIC
// detector (NodeConnPool::CheckPair): a one-frame exchange needs no pool and
// no request environment, only the socket and the frame codec.
//
// Threading: no state; the caller's socket is used exclusively while the call
// runs and stays open and the caller's afterwards.
#pragma once

class NetMessage;
class Socket;

namespace mc {

// Each receive call waits at most this long.
inline constexpr int kSpecifySockRecvMs = 3000;

// True when a complete response frame arrived. With both buffers given the
// request is framed into `send_buf` and the answer read into `recv_buf`
// without allocating; a request that does not fit `send_buf_len` is not
// sent (false). With either buffer null both are allocated for the call.
// Socket failures give false with one WARN line; other exceptions pass.
bool SendReqSpecifySock(NetMessage* msg, Socket* sock, char* send_buf, unsigned int send_buf_len, char* recv_buf,
                        unsigned int recv_buf_len);

}  // namespace mc
