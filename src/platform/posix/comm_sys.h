// The system calls of the comm driver, behind one replaceable object so that
// tests can inject faults (EINTR, EAGAIN, short writes, EIO, a vanished
// device) into any of them.  Each call behaves like the system call of the
// same name: a result of -1 sets errno.  The driver retries EINTR itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct termios;  // <termios.h>; left incomplete here so that the termios2 file can use this too

namespace tidelnk::platform {

class CommSys {
 public:
  virtual ~CommSys() = default;
  virtual int Open(const char* path, int flags);
  virtual int Close(int fd);
  virtual ptrdiff_t Read(int fd, void* buffer, size_t count);
  virtual ptrdiff_t Write(int fd, const void* buffer, size_t count);
  virtual int Ioctl(int fd, unsigned long request, void* arg);
  virtual int TcGetAttr(int fd, termios* attr);
  virtual int TcSetAttr(int fd, int action, const termios* attr);
  virtual int Flock(int fd, int operation);
};

// The calls in force: the real ones unless a test has put its own in place.
CommSys& CurrentCommSys();
// Test-only seam: puts `sys` in place for every port opened or used from now on (null:
// the real calls).  `sys` must outlive its use.
void SetCommSys(CommSys* sys);

}  // namespace tidelnk::platform
