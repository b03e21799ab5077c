// ClientMountPort: the three system calls through which the agent reaches a
// client mount of the file system (open, ioctl, close), and ClientMountEnv,
// which adds the mount table that says where client mounts are.
//
// The default port calls the C library; tests hand in a fake that answers
// per path. A port reports failures as the system calls do: -1 with errno
// set.
//
// Threading: the libc port is stateless and may be shared by all threads;
// other ports state their own contract.
#pragma once

#include <string>

class ClientMountPort {
 public:
  virtual ~ClientMountPort() = default;

  // open(2) of `path` with `flags`: a descriptor, or -1 with errno set.
  virtual int Open(const char* path, int flags) = 0;
  // ioctl(2) of `request` on `fd` with the argument record at `arg`: the
  // call's result, or -1 with errno set.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // close(2) of `fd`.
  virtual int Close(int fd) = 0;

  // The C library's calls; one object for the whole process.
  static ClientMountPort& Libc();
};

// Where client-mount access meets the host. The port is not owned and must
// outlive every user of the environment.
struct ClientMountEnv {
  ClientMountPort* port = &ClientMountPort::Libc();
  // The mount table whose lines name the client mounts.
  std::string mounts_file = "/proc/mounts";
};
