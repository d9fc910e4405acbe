// The comm driver's table of open ports, which the entry points of comm.h share on every
// system (comm_calls.cpp); each system's OpenComm puts its ports into it (posix/comm.cpp,
// win32/comm_win32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/comm.h"
#include "platform/comm_port.h"

namespace tidelnk::platform {

inline constexpr size_t MaxPorts = 16;

// The open ports, by id.  A port belongs to the thread that opened it; the lock only keeps
// the table whole when several threads open and close ports.
struct PortTable {
  std::mutex mutex;
  std::array<std::shared_ptr<Port>, MaxPorts> ports;
};
PortTable& OpenPorts();

// The port that `id` names, or null.
std::shared_ptr<Port> FindPort(int16_t id);

// An id free for a port on the device `name`: IE_OPEN when a port of this program has that
// device open already, IE_MEMORY when every id is taken.
int16_t FreePortId(const std::string& name);
// Puts `port`, allocated, into the table at its id and starts it on the calling thread's
// loop: its id, or IE_OPEN when another thread has taken the id meanwhile (the port is left
// as it was), or IE_HARDWARE when it cannot start (it is closed then).
int16_t InstallPort(const std::shared_ptr<Port>& port);

// At the exit of the calling thread, before its event loop `loop` goes, the ports opened on
// it stop using it.  The ports themselves stay open until they are closed.
void DetachAtThreadExit(EventLoop& loop);

// `line` with each setting that SetCommState would refuse at the driver's start value.
DCB WithinRange(DCB line);

}  // namespace tidelnk::platform
