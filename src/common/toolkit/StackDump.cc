/*
 * Captures the calling thread's return addresses, has them rendered as text and logs the first
 * few. Each text is split into module, symbol and offset where its shape allows, and is logged
 * whole otherwise.
 */
#include "common/toolkit/StackDump.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/toolkit/Log.h"

namespace {
constexpr int kMaxFrames = 32;
constexpr int kLoggedFrames = 11;

struct Frame {
  std::string module;
  std::string symbol;
  std::string offset;
};

// Splits "module(symbol+offset) [address]"; false for a frame without a
// parenthesised symbol.
bool SplitFrame(const std::string& line, Frame* out) {
  const size_t open = line.find('(');
  if (open == std::string::npos) return false;
  // Searching from the parenthesis on keeps a '+' in the module name, as in "libstdc++.so.6(",
  // from being taken for the offset mark.
  const size_t plus = line.find('+', open);
  if (plus == std::string::npos) return false;
  const size_t close = line.find(')', plus);
  if (close == std::string::npos) return false;
  out->module = line.substr(0, open);
  out->symbol = line.substr(open + 1, plus - open - 1);
  out->offset = line.substr(plus + 1, close - plus - 1);
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free. For a name that is not a mangled one
  // the status is non-zero and the raw symbol stays.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(out->symbol.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  if (status == 0 && demangled) out->symbol = demangled.get();
  return true;
}
}  // namespace

void DumpStack() {
  try {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // The pointers and their texts share one malloc'd block, so a single free releases them all.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols) return;
    for (int i = 0; i < count && i < kLoggedFrames; ++i) {
      const std::string line = symbols.get()[i];
      Frame frame;
      if (SplitFrame(line, &frame)) {
        LOG(GENERAL, INFO, "{} {} {}", frame.module, frame.symbol, frame.offset);
      } else {
        LOG(GENERAL, INFO, "{}", line);
      }
    }
  } catch (...) {
    // A stack dump is a diagnostic; it never adds a failure of its own.
  }
}
