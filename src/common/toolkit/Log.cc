/*
 * Decides whether a text argument may enter a log line unchanged, and builds the cut and escaped
 * form when it may not.
 */
#include "common/toolkit/Log.h"

namespace logdetail {

namespace {
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

bool ShownAsIs(std::string_view text) {
  if (text.size() > kMaxLogArgBytes) return false;
  for (unsigned char c : text)
    if (IsControl(c)) return false;
  return true;
}

std::string ShownText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A text of 5000 bytes keeps 4096 and reports 904 left out; the cut counts input bytes, so
  // escaping can make the result longer.
  const size_t left_out = text.size() > kMaxLogArgBytes ? text.size() - kMaxLogArgBytes : 0;
  std::string_view kept = text.substr(0, text.size() - left_out);
  std::string out;
  out.reserve(kept.size() + 32);
  for (unsigned char c : kept) {
    if (!IsControl(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // High digit first: byte 0x1b becomes \x1b.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  if (left_out != 0) out += fmt::format("...[{} bytes left out]", left_out);
  return out;
}

}  // namespace logdetail
