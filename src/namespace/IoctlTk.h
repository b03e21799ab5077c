// IoctlTk: a handle on one opened path of a client mount, through which the
// client's ioctls are issued: the entry information of the path (the only
// one the agent's requests use), the mount id, the configuration files, the
// identity test, stripe information, stripe OSDs, making a file with stripe
// hints, the inode id and the case-folding flag.
//
// The path comes from outside (an API request), so it is confined before
// anything opens it: it is resolved with realpath, the resolved path must
// lie below the mount point of a client mount that the mount table lists,
// and only then is it opened, with O_RDONLY | O_NONBLOCK | O_NOFOLLOW |
// O_CLOEXEC, so that a FIFO or a device cannot block the caller and no
// descriptor leaks into a child process. A handle whose path failed any of
// these steps is not open: every operation answers false without a system
// call, and lookups treat its path as an invalid argument.
//
// Failures are reported through the bool results and the last error text;
// nothing is logged. The descriptor is closed when the handle goes.
//
// Threading: one thread uses a handle; the port must be usable from it.
#pragma once

#include <string>

#include "namespace/ClientMountPort.h"
#include "namespace/LormIoctl.h"
#include "net/messages/records/EntryInfo.h"

class IoctlTk {
 public:
  // Confines and opens `path`. On failure the handle is not open and the
  // last error is "Failed to open " + path + ": " + the reason (the
  // system's error text, or "not below a client mount point").
  explicit IoctlTk(std::string path, const ClientMountEnv& env = ClientMountEnv());
  ~IoctlTk();
  IoctlTk(const IoctlTk&) = delete;
  IoctlTk& operator=(const IoctlTk&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor; -1 when the handle is not open.
  int Descriptor() const { return fd_; }
  // The text of the last failure; empty until one happens.
  const std::string& LastError() const { return last_error_; }

  // Unless a comment says otherwise, a failed ioctl makes the last error
  // the system's text for errno and the result false.

  // Fills owner, parent entry id, entry id, type and flags, and empties the
  // file name. Success also means the path lies on a client mount.
  [[nodiscard]] bool GetEntryInfo(EntryInfo& info);
  [[nodiscard]] bool getMountID(std::string* out);
  [[nodiscard]] bool getCfgFile(std::string* out);
  [[nodiscard]] bool getRuntimeCfgFile(std::string* out);
  // True only for the answer "_LoRM_"; other bytes set errno to EPROTO and
  // the last error to its text.
  [[nodiscard]] bool testIsLorm();
  // The three reply values, in order; the pointers must be valid.
  [[nodiscard]] bool getStripeInfo(unsigned* a, unsigned* b, unsigned short* c);
  // `arg` is zeroed and its index set before the call; the last error is
  // left as it was.
  [[nodiscard]] bool getStripeOsd(unsigned index, lorm_ioctl_get_stripe_osd_arg_v2& arg);
  [[nodiscard]] bool mkFileWithStripeHints(std::string name, unsigned a, unsigned b, unsigned c);
  // The request carries the first 26 characters of `entryId`; `inodeId` is
  // 0 on failure.
  [[nodiscard]] bool getInodeID(const std::string& entryId, unsigned long& inodeId);
  // Sets or clears the case-folding inode flag, keeping the other flags.
  // Last errors "Failed to get flags: " or "Failed to set flags: " + text.
  [[nodiscard]] bool SetDirCasefold(bool on);
  [[nodiscard]] bool GetDirCasefold(bool& on);

 private:
  // Issues `request`; on failure records the system's text behind `prefix`.
  bool Issue(unsigned long request, void* arg, const char* prefix = "");
  // Records the system's text for errno behind `prefix`; returns false.
  bool Failed(const char* prefix = "");
  // Reads one text reply through `helper`.
  bool TextReply(bool (*helper)(int, char**, ClientMountPort&), std::string* out);

  // Constant after construction.
  ClientMountPort& port_;
  int fd_ = -1;

  std::string last_error_;
};
