// LocalRequestHandler: what serves a request that the agent sends to its own
// node. An in-process worker hands it each received frame; the handler turns
// the frame into a message and processes it, answering through the response
// context, which points back at the worker's end of the stream.
// FactoryRequestHandler is the agent's: the message factory decodes, the
// message's own Process handles.
//
// Threading: called from every in-process worker thread at once.
#pragma once

#include <cstddef>
#include <memory>

#include "net/msg/NetMessage.h"
#include "net/msg/NetMessageFactory.h"

class LocalRequestHandler {
 public:
  virtual ~LocalRequestHandler() = default;
  // The message of a frame of `len` bytes; never null, type 0 when refused.
  virtual std::unique_ptr<NetMessage> CreateMessage(const char* buf, size_t len) = 0;
  // Handles `msg`; false: not handled (the stream is then closed).
  virtual bool Process(NetMessage& msg, NetMessage::RespCtx& ctx) = 0;
};

class FactoryRequestHandler : public LocalRequestHandler {
 public:
  // `factory` outlives the handler.
  explicit FactoryRequestHandler(const AbstractNetMessageFactory& factory) : factory_(factory) {}
  std::unique_ptr<NetMessage> CreateMessage(const char* buf, size_t len) override {
    return factory_.CreateMessage(buf, len);
  }
  bool Process(NetMessage& msg, NetMessage::RespCtx& ctx) override { return msg.Process(ctx); }

 private:
  const AbstractNetMessageFactory& factory_;
};
