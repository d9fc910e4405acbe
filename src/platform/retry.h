// The one retry of system calls that a signal interrupted: every EINTR loop of
// the platform layer goes through it, so none of them can forget errno or spin
// on another error.
#pragma once

#include <cerrno>

namespace tidelnk::platform {

// Calls `call` until it returns something other than a negative result with errno EINTR,
// and returns that result (errno as the last call left it).  Never for close(): on Linux
// the descriptor is gone after the first try, whatever it returned.
template <typename Call>
[[nodiscard]] auto RetryInterrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto rc = call();
    if (!(rc < 0 && errno == EINTR)) return rc;
  }
}

}  // namespace tidelnk::platform
