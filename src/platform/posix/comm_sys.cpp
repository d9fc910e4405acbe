// The real system calls behind CommSys.
#include "platform/posix/comm_sys.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace tidelnk::platform {

// Each member makes one attempt at its system call and passes back the result with errno
// untouched; callers reach these members through CurrentCommSys, which picks the object SetCommSys
// last stored or, failing that, a built-in one.
int CommSys::Open(const char* path, int flags) { return ::open(path, flags); }
int CommSys::Close(int fd) { return ::close(fd); }
ptrdiff_t CommSys::Read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ptrdiff_t CommSys::Write(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
int CommSys::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int CommSys::TcGetAttr(int fd, termios* attr) { return ::tcgetattr(fd, attr); }
int CommSys::TcSetAttr(int fd, int action, const termios* attr) { return ::tcsetattr(fd, action, attr); }
int CommSys::Flock(int fd, int operation) { return ::flock(fd, operation); }

namespace {
// Atomic: a port's modem-line waiter thread calls through it too.
std::atomic<CommSys*> g_sys{nullptr};
}  // namespace

CommSys& CurrentCommSys() {
  static CommSys real;
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // stores a new one in between.
  CommSys* const sys = g_sys.load();
  return sys != nullptr ? *sys : real;
}

// Swaps only the pointer: a caller already holding a reference, such as ReadDevice in its loop,
// finishes on the earlier object.
void SetCommSys(CommSys* sys) { g_sys.store(sys); }

}  // namespace tidelnk::platform
