// OpCodes: the names of message-type numbers, for log lines only. Every line
// of the protocol code that names a message type prints OpCodes::ToStr of it.
// The table (net/msg/OpCodes.def) is the system's vocabulary of types; it
// names types the agent never decodes and leaves some it does unnamed.
//
// Threading: the one instance is built on first use (a function-local
// static, so concurrent first calls build it once) and only read afterwards;
// ToStr may be called from any thread.
#pragma once

#include <map>
#include <string>

class OpCodes {
 public:
  OpCodes();
  ~OpCodes();
  OpCodes(const OpCodes&) = delete;
  OpCodes& operator=(const OpCodes&) = delete;

  // The name of `type`, or its decimal text when the table has none.
  static std::string ToStr(int type);
  // The whole table, in number order.
  static const std::map<int, std::string>& Table();

 private:
  static const OpCodes& Instance();

  std::map<int, std::string> names_;
};
