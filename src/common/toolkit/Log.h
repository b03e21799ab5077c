// The log statement of the whole agent:
//
//   LOG(GENERAL, WARN, "Failed to open {}: {}", path, reason);
//
// It does nothing when no logger exists, tests the topic's level before it
// formats anything, then formats with "{}" placeholders and passes the calling
// function's short name and line to Logger::Log.
//
// A line names the function it belongs to. Where that is not the function
// the statement stands in, LOG_AT names it through a LogSite:
//
//   // A helper that writes its callers' lines names each caller:
//   bool Refuse(LormErr code, const std::string& text, LogSite site = LogSite::Caller()) {
//     LOG_AT(site, S3, WARN, "{}", text);
//     ...
//   }
//   // A step whose lines belong to the function that runs it:
//   LOG_AT(LogSite::Named("Process"), GENERAL, DBG, "Incoming rpc request list bucket links");
//
// Text arguments may come from outside the process (names, paths, peer
// texts); their control characters are escaped ("\n", "\r", "\xNN") so that
// they cannot forge or split log lines, and one longer than 4 KiB is cut to
// its first 4 KiB followed by the number of bytes left out, so that a caller
// cannot fill the log with a few huge requests. The format text itself is
// ours and is written as it stands.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "common/toolkit/LogSite.h"
#include "common/toolkit/Logger.h"

namespace logdetail {

// A text argument that is escaped and cut when written.
struct EscapedText {
  std::string_view text;
};

// The longest text argument written whole.
inline constexpr size_t kMaxLogArgBytes = 4096;

// Whether `text` is written as it stands: no ASCII control character or DEL,
// and not longer than kMaxLogArgBytes.
bool ShownAsIs(std::string_view text);
// `text` as a log line shows it: control characters and DEL escaped, other
// bytes unchanged; beyond kMaxLogArgBytes cut, with "...[N bytes left out]".
std::string ShownText(std::string_view text);
// `text` with control characters and DEL escaped (\n, \r, \t, \xNN) and
// nothing cut: for texts that must stay whole, such as audit lines.
std::string EscapeControl(std::string_view text);

template <typename T>
decltype(auto) Arg(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return EscapedText{std::string_view(value)};
  } else {
    return (value);
  }
}

inline bool Admits(LogTopic topic, int level) {
  Logger* logger = Logger::logger_.get();
  return logger && logger->GetLogLevel(topic) >= level;
}

template <typename... Args>
void Write(LogTopic topic, int level, const char* function, int line, fmt::format_string<Args...> format,
           Args&&... args) {
  // Checked at compile time against the callers' types; formatted with the
  // text arguments wrapped for escaping.
  std::string text = fmt::vformat(fmt::string_view(format), fmt::make_format_args(Arg(args)...));
  Logger::logger_->Log(topic, level, function, line, text.c_str());
}

}  // namespace logdetail

template <>
struct fmt::formatter<logdetail::EscapedText> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const logdetail::EscapedText& arg, FormatContext& ctx) const {
    if (logdetail::ShownAsIs(arg.text)) return fmt::formatter<std::string_view>::format(arg.text, ctx);
    std::string shown = logdetail::ShownText(arg.text);
    return fmt::formatter<std::string_view>::format(shown, ctx);
  }
};


// LOG(TOPIC, LEVEL, format, args...): TOPIC is a LogTopic suffix (GENERAL,
// STATES, COMMUNICATION, ...), LEVEL one of FATAL, ERR, WARN, INFO, DBG, CTX.
#define LOG(topic, level, ...)                                                            \
  do {                                                                                    \
    if (::logdetail::Admits(LogTopic_##topic, Log_##level))                               \
      ::logdetail::Write(LogTopic_##topic, Log_##level, __func__, __LINE__, __VA_ARGS__); \
  } while (0)

// LOG_AT(site, TOPIC, LEVEL, format, args...): as LOG, the line carrying the
// function and line of `site`, a LogSite.
#define LOG_AT(site, topic, level, ...)                                                                   \
  do {                                                                                                    \
    if (::logdetail::Admits(LogTopic_##topic, Log_##level)) {                                             \
      const ::LogSite log_site_ = (site);                                                                 \
      ::logdetail::Write(LogTopic_##topic, Log_##level, log_site_.function, log_site_.line, __VA_ARGS__); \
    }                                                                                                     \
  } while (0)
