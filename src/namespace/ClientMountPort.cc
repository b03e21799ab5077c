/*
 * Forwards each call unchanged to the C library, so errno stays as the system call left it.
 */
#include "namespace/ClientMountPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class LibcClientMountPort : public ClientMountPort {
 public:
  int Open(const char* path, int flags) override { return ::open(path, flags); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  int Close(int fd) override { return ::close(fd); }
};

}  // namespace

ClientMountPort& ClientMountPort::Libc() {
  // Constructed on first use; C++ makes that initialisation thread-safe.
  static LibcClientMountPort port;
  return port;
}
