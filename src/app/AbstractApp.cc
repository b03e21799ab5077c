/*
 * Implements the process-wide services of the application base: the new-handler's life cycle,
 * raising the open-files limit, waiting for modules, feature bit sets and the registry of running
 * works. The constructor refuses to run before the program entry has set the runtime-check flag,
 * and only then installs the handler, which the destructor takes out again. The registry holds
 * weak references, so it never keeps a worker's record alive, and expired ones are removed when
 * the list is next read.
 */
#include "app/AbstractApp.h"

#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/config/ConfigTk.h"
#include "common/config/ICommonConfig.h"
#include "common/threading/Work.h"
#include "common/toolkit/Log.h"
#include "common/toolkit/Logger.h"
#include "common/toolkit/NamedException.h"
#include "common/toolkit/StringTk.h"
#include "common/toolkit/Time.h"
#include "net/msg/BitStore.h"

std::atomic<bool> AbstractApp::did_runtime_check_{false};

namespace {

// This is a floor, not a default: a smaller configured limit is raised to it, a larger one is
// kept.
constexpr uint64_t kMinNofileLimit = 10000000;

// The out-of-memory text with the errno value, built in a caller's buffer:
// the handler runs when the allocator has nothing left to give.
size_t OutOfMemoryText(int err, char* buffer, size_t size) {
  static constexpr char kHead[] =
      "Failed to allocate memory via \"new\" operator. Will try to log a backtrace and then throw a bad_alloc "
      "exception...\nLast errno value: ";
  size_t len = sizeof(kHead) - 1;
  // The 16 spare bytes hold the longest int, 11 characters as in -2147483648, and the newline. A
  // buffer that is too small gives length 0, so nothing is formatted past its end.
  if (len + 16 > size) return 0;
  std::memcpy(buffer, kHead, len);
  // The conversion stops one byte short of the buffer's end to leave room for the newline.
  char* end = std::to_chars(buffer + len, buffer + size - 1, err).ptr;
  *end++ = '\n';
  return static_cast<size_t>(end - buffer);
}

// One write: a last-gasp diagnostic that must not allocate or block.
void WriteOnce(int fd, const char* text, size_t len) {
  ssize_t ignored = write(fd, text, len);
  (void)ignored;
}

}  // namespace

AbstractApp::AbstractApp(std::string name) : Thread(std::move(name)) {
  if (!did_runtime_check_) {
    static constexpr char kBug[] = "Bug: Runtime variables have not been initialized";
    std::fprintf(stderr, "%s\n", kBug);
    throw InvalidConfigException(kBug);
  }
  // Installed after the check, so a constructor that throws leaves the previous handler in place;
  // the destructor would not run to remove it.
  std::set_new_handler(HandleOutOfMemFromNew);
}

AbstractApp::~AbstractApp() {
  // Only this class's own handler is removed; one that other code installed since then stays.
  if (std::get_new_handler() == HandleOutOfMemFromNew) std::set_new_handler(nullptr);
}

NicAddressList* AbstractApp::local_nic_list() {
  NicAddressListPtr list = local_nic_list_ptr();
  return list.get();
}

NicAddressList AbstractApp::sync_nic_list() {
  NicAddressListPtr list = sync_nic_list_ptr();
  return list ? *list : NicAddressList();
}

TimerQueue* AbstractApp::GetConfigQueue() const {
  LOG(GENERAL, ERR, "BUG!!! Run here unexpected");
  return nullptr;
}

void AbstractApp::StartWorker(Worker* /*worker*/) { LOG(GENERAL, ERR, "BUG!!! Run here unexpected"); }

void AbstractApp::StartListener(TCPServerV2* /*listener*/, unsigned /*index*/) {
  LOG(GENERAL, ERR, "BUG!!! Run here unexpected");
}

void AbstractApp::DownloadAndApplyDynamicConfig() { LOG(GENERAL, ERR, "BUG!!! Run here unexpected"); }

bool AbstractApp::WaitForModuleTermination(Thread* module, std::chrono::milliseconds limit,
                                           const char* log_function) {
  // A module that was already joined counts as stopped, so a repeated call returns true without
  // waiting.
  if (!module || module->IsJoined()) return true;
  return ConfigTk::WaitForModuleTermination(module, limit, log_function);
}

void AbstractApp::HandleOutOfMemFromNew() {
  // Saved first, because the writes below may overwrite errno.
  int err = errno;
  char text[256];
  size_t len = OutOfMemoryText(err, text, sizeof(text));
  WriteOnce(STDERR_FILENO, text, len);
  if (Logger::logger_ && Logger::logger_->Fd() >= 0 && Logger::logger_->Fd() != STDOUT_FILENO)
    WriteOnce(Logger::logger_->Fd(), text, len);
  // A new-handler that returned would make operator new try again and call it once more, so
  // throwing is what ends the loop.
  throw std::bad_alloc();
}

void AbstractApp::IncreaseRlimitNrFd(ICommonConfig* config, const RlimitOps& ops) {
  uint64_t wanted = config->rlimit_nofile.Val();
  if (wanted < kMinNofileLimit) wanted = kMinNofileLimit;
  rlimit current{};
  if (ops.get(&current) != 0) {
    int err = errno;
    if (logdetail::Admits(LogTopic_GENERAL, Log_WARN))
      logdetail::Write(LogTopic_GENERAL, Log_WARN, "SetFDLimit", __LINE__, "Failed to getrlimit(NOFILE) err={}", err);
    // The old limit is logged as 0 because it could not be read.
    LOG(GENERAL, ERR, "Failed to increase rlimit_nofile old={} new={} err={}", 0, wanted, strerror(err));
    return;
  }
  // The limit is never lowered: a process that already has enough is left alone.
  if (current.rlim_cur >= wanted) return;
  rlimit raised{};
  raised.rlim_cur = wanted;
  // The hard limit is kept when it is already higher, since an unprivileged process could not
  // raise it again.
  raised.rlim_max = current.rlim_max > wanted ? current.rlim_max : wanted;
  if (ops.set(raised) == 0) return;
  LOG(GENERAL, ERR, "Failed to increase rlimit_nofile old={} new={} err={}", current.rlim_cur, wanted,
      strerror(errno));
  // The wanted limit is above what the process may have (its hard limit, or
  // the kernel's fs.nr_open): it takes as much as it may, not the service
  // manager's default, which a few hundred connections use up.
  if (current.rlim_cur >= current.rlim_max) return;
  // With soft 1024 and hard 524288, the first attempt asks for at least 10000000; if that is
  // refused, this one sets the soft limit to 524288 and leaves the hard one unchanged.
  rlimit hard = current;
  hard.rlim_cur = current.rlim_max;
  if (ops.set(hard) != 0) {
    LOG(GENERAL, ERR, "Failed to increase rlimit_nofile old={} new={} err={}", current.rlim_cur, hard.rlim_cur,
        strerror(errno));
    return;
  }
  LOG(GENERAL, WARN, "Raised rlimit_nofile to the hard limit old={} new={}", current.rlim_cur, hard.rlim_cur);
}

unsigned AbstractApp::GetHighestBitInFeatures(const unsigned* features, unsigned count) {
  unsigned highest = 0;
  for (unsigned i = 0; i < count; i++)
    if (features[i] > highest) highest = features[i];
  return highest;
}

void AbstractApp::ConvertFeaturesToBitStore(const unsigned* features, unsigned count, BitStore* store) {
  // Bits count from zero, so features 1, 5 and 3 need 6 bits. Clearing comes before setting, so
  // that no bit from an earlier use of the store remains.
  store->SetSize(count == 0 ? 1 : GetHighestBitInFeatures(features, count) + 1);
  store->ClearBits();
  for (unsigned i = 0; i < count; i++) store->SetBit(features[i], true);
}

void AbstractApp::RegisterWorkInfo(std::weak_ptr<WorkInfo> info) {
  ScopedLock lock(work_info_mutex_);
  work_infos_.push_back(std::move(info));
}

void AbstractApp::GetWorkInfo(unsigned min_used_ms, std::vector<std::string>& header,
                              std::list<std::vector<std::string>>& rows) {
  header = {"start_time", "name", "op_type", "used_ms", "details", "from"};
  // Held for the whole walk, so a worker that registers meanwhile waits until the rows are
  // complete.
  ScopedLock lock(work_info_mutex_);
  for (auto it = work_infos_.begin(); it != work_infos_.end();) {
    // The strong reference keeps the record alive for this pass even if its worker goes away
    // meanwhile.
    std::shared_ptr<WorkInfo> info = it->lock();
    if (!info) {
      it = work_infos_.erase(it);
      continue;
    }
    // Advanced before the filters below, whose `continue` would otherwise visit the same record
    // forever.
    ++it;
    std::string name, op, details, from;
    TimeFine start;
    if (!info->GetInfo(name, op, details, start, from)) continue;
    TimeFine now;
    uint32_t used = Time::MillisBetween(start.At(), now.At());
    // Works under the threshold are left out: with a minimum of 100, one at 99 ms is skipped and
    // one at 100 ms is listed.
    if (used < min_used_ms) continue;
    rows.push_back({StringTk::MonoTimeToStr(start.At().tv_sec, start.At().tv_nsec), name, op, std::to_string(used),
                    details, from});
  }
}
