/*
 * Formats log lines and writes them straight to the log's descriptor, past the stream's own
 * buffer. Log tests the level, WriteLine takes the shared lock, WriteLineUnlocked builds the text
 * and WriteWhole delivers it. The outcome of each write drives a small failure state:
 * ReportFailure enters it and counts losses, ReportRecovery leaves it and tells the total.
 * Backtraces take the same path under one hold of the lock.
 */
#include "common/toolkit/Logger.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "common/toolkit/NamedException.h"
#include "common/toolkit/ThreadName.h"

std::unique_ptr<Logger> Logger::logger_;

namespace {

timespec RealtimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

const char* LevelName(int level) {
  return (level >= 0 && level < static_cast<int>(LogLevelStr.size())) ? LogLevelStr[level] : "UNKNOWN";
}

// A note on standard error, the place left when the log cannot be written.
void WriteToStderr(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure ends the attempt quietly, as there is nowhere left to report it.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Null function arguments select the real clock, time text and write. When the open fails, the
// exception leaves no object behind, so the destructor does not run.
Logger::Logger(int level, const std::string& path, WallClockFn clock, LocalTimeFn local_time, WriteFn write)
    : target_(path.empty() ? "standard output" : path),
      clock_(clock ? clock : RealtimeNow),
      local_time_(local_time ? local_time : TimeToBuf),
      write_(write ? write : ::write) {
  SetAllLogLevels(level);
  if (path.empty()) {
    stream_ = stdout;
  } else {
    stream_ = fopen(path.c_str(), "a+");
    if (!stream_) throw InvalidConfigException("Failed to open " + path);
  }
  setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
  fd_ = fileno(stream_);
}

Logger::~Logger() {
  if (stream_ && stream_ != stdout) fclose(stream_);
}

void Logger::Install(std::unique_ptr<Logger> logger) {
  // The refused logger is still owned by the parameter and is destroyed with it, which closes its
  // file.
  if (logger_) throw std::runtime_error("attempted to create a second system-wide logger");
  logger_ = std::move(logger);
}

void Logger::SetAllLogLevels(int level) {
  for (auto& l : log_levels) l.store(level, std::memory_order_relaxed);
}

size_t Logger::TimeToBuf(unsigned long seconds, char* buffer, unsigned long size) {
  time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  size_t len = strftime(buffer, size, "%b%d %X", &local);
  // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified;
  // the terminator then makes it an empty string.
  if (size > 0) buffer[len < size ? len : size - 1] = '\0';
  return len;
}

void Logger::Log(LogTopic topic, int level, const char* function, int line, const char* text) {
  // Lower numbers are more severe: a topic at WARN (2) lets ERR (1) through and drops INFO (3). A
  // topic without a level yields -1, which is below every level.
  if (GetLogLevel(topic) < level) return;
  WriteLine(level, ThreadName::CurrentOrUnknown(), function, line, text);
}

void Logger::WriteLine(int level, const char* thread_name, const char* function, int line, const char* text) {
  SharedLock lock(lock_);
  WriteLineUnlocked(level, thread_name, function, line, text);
}

// The caller holds lock_. Nanoseconds are padded to nine digits, so 5000 prints as .000005000, and
// a negative line number, meaning none, prints as 0.
void Logger::WriteLineUnlocked(int level, const char* thread_name, const char* function, int line,
                               const char* text) {
  timespec now = clock_();
  char time_text[32];
  local_time_(static_cast<unsigned long>(now.tv_sec), time_text, sizeof(time_text));
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "[{}] [{}.{:09} {} {}:{}] {}\n", LevelName(level), time_text,
                 static_cast<long>(now.tv_nsec), thread_name ? thread_name : "Unknown", function ? function : "",
                 line < 0 ? 0 : line, text ? text : "");
  WriteWhole(out.data(), out.size());
}

// Repeats short writes until the whole line is out. If 4 of 10 bytes get through before an error,
// the line counts as lost and torn, and the next one is sent with a newline in front.
void Logger::WriteWhole(const char* data, size_t len) {
  // After a torn line the next line must start on a line of its own.
  std::string with_break;
  if (torn_.load()) {
    with_break.reserve(len + 1);
    with_break.push_back('\n');
    with_break.append(data, len);
    data = with_break.data();
    len = with_break.size();
  }
  size_t done = 0;
  int err = 0;
  while (done < len) {
    ssize_t n = write_(fd_, data + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in as the reason; leaving the loop here also
    // prevents endless retries.
    err = n < 0 ? errno : EIO;
    break;
  }
  if (done == len) {
    // The plain load keeps ordinary writes away from failure_mutex_.
    if (failing_.load()) ReportRecovery();
    return;
  }
  ReportFailure(err, done != 0);
}

void Logger::ReportFailure(int err, bool torn) {
  ScopedLock lock(failure_mutex_);
  lost_lines_++;
  // Only ever set here: a later failure that writes nothing still leaves the earlier fragment at
  // the end of the log.
  if (torn) torn_ = true;
  // The exchange returns the previous state, so only the first failure of a series prints the
  // note; the others just add to the count.
  if (failing_.exchange(true)) return;
  WriteToStderr(fmt::format("lorm-agent: cannot write the log {}: {}; log lines are lost until writing works again\n",
                            target_, std::strerror(err)));
}

void Logger::ReportRecovery() {
  ScopedLock lock(failure_mutex_);
  // Several threads may have seen failing_ set before getting the mutex; the first one reports and
  // the rest return here.
  if (!failing_.exchange(false)) return;
  torn_ = false;
  WriteToStderr(fmt::format("lorm-agent: writing the log {} works again; {} log lines were lost\n", target_,
                            lost_lines_));
  lost_lines_ = 0;
}

// Expects texts such as "app(_Z3foov+0x1a) [0x4005]", which prints as "app:foo()+0x1a". The
// separators are overwritten with terminators, so the caller's strings are changed. Text without
// the three separators in order is written as it stands.
void Logger::WriteBacktrace(int count, char** symbols) {
  const char* thread_name = ThreadName::CurrentOrUnknown();
  SharedLock lock(lock_);
  // The unlocked variant, because lock_ is already held by this function.
  WriteLineUnlocked(Log_ERR, thread_name, "", 0, "Backtrace:");

  size_t buf_len = 512;
  // Must come from malloc, since __cxa_demangle may reallocate it. One buffer serves all frames
  // and is freed once at the end.
  char* demangled = static_cast<char*>(malloc(buf_len));
  for (int i = 0; i < count; i++) {
    char* text = symbols[i];
    char* open = strchr(text, '(');
    char* plus = open ? strchr(open, '+') : nullptr;
    char* close = plus ? strchr(plus, ')') : nullptr;
    if (!close) {
      std::string frame = fmt::format("{}\n", text);
      WriteWhole(frame.data(), frame.size());
      continue;
    }
    *open = '\0';
    *plus = '\0';
    *close = '\0';
    const char* module = text;
    const char* symbol = open + 1;
    const char* offset = plus + 1;
    // Stays -1 when the buffer could not be allocated, which selects the raw symbol below.
    int status = -1;
    char* result = demangled ? abi::__cxa_demangle(symbol, demangled, &buf_len, &status) : nullptr;
    std::string frame;
    if (status == 0 && result) {
      demangled = result;  // the demangler may have grown the buffer
      frame = fmt::format("{}:{}+{}\n", module, demangled, offset);
    } else {
      // Names that do not demangle, such as plain C functions, get the parentheses added: "main"
      // prints as "main()".
      frame = fmt::format("{}:{}()+{}\n", module, symbol, offset);
    }
    WriteWhole(frame.data(), frame.size());
  }
  free(demangled);
}

void Logger::LogBacktrace(int count, char** symbols) {
  if (symbols) {
    WriteBacktrace(count, symbols);
    return;
  }
  Log(LogTopic_GENERAL, Log_ERR, "", -1, "Note: No symbols for backtrace available");
}
