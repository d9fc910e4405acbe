// The comm driver's entry points, shared by every system: each call finds the port its id
// names in the table of open ports and hands the work to it.
#include "platform/comm_ports.h"

#include "platform/comm_rates.h"

namespace tidelnk::platform {
namespace {

// Keeps the ports in a mutex-guarded table whose slot number is the port's id, and routes each
// call by id to its port. FreePortId proposes a slot, and InstallPort claims it and starts the
// port on the calling thread's event loop. Calls then work on a shared_ptr copied out under the
// lock, so the port's own work runs without it. When a thread ends, its ThreadPorts object
// detaches the ports still tied to that loop.
struct ThreadPorts {
  ThreadPorts() = default;
  ThreadPorts(const ThreadPorts&) = delete;
  ThreadPorts& operator=(const ThreadPorts&) = delete;
  ~ThreadPorts() {
    std::lock_guard lock(OpenPorts().mutex);
    for (auto& port : OpenPorts().ports) {
      // Runs with the table locked, and std::mutex is not recursive, so Detach must not come back
      // into the table.
      if (port && port->loop() == loop) port->Detach();
    }
  }
  EventLoop* loop = nullptr;
};

}  // namespace

// The thread-local object is built on a thread's first call; later calls only set its loop again.
// Its destructor does the detaching.
void DetachAtThreadExit(EventLoop& loop) {
  thread_local ThreadPorts thread_ports;
  thread_ports.loop = &loop;
}

PortTable& OpenPorts() {
  // Never destroyed: ports may be closed during exit.
  static PortTable* const table = new PortTable;
  return *table;
}

// The returned copy keeps the port alive even if another thread empties the slot during the call.
std::shared_ptr<Port> FindPort(int16_t id) {
  if (id < 0 || static_cast<size_t>(id) >= MaxPorts) return nullptr;
  std::lock_guard lock(OpenPorts().mutex);
  return OpenPorts().ports[static_cast<size_t>(id)];
}

// Reserves nothing: the slot may be gone once the lock is released, so InstallPort checks again.
int16_t FreePortId(const std::string& name) {
  std::lock_guard lock(OpenPorts().mutex);
  // Being negative, this also means that no free slot has been found yet.
  int16_t id = IE_MEMORY;
  for (size_t i = 0; i < MaxPorts; ++i) {
    const std::shared_ptr<Port>& port = OpenPorts().ports[i];
    // The scan goes on past a free slot, because a later one may hold the same name. With slots 0
    // and 2 taken by other names, the result is 1.
    if (port && port->name() == name) return IE_OPEN;
    if (!port && id < 0) id = static_cast<int16_t>(i);
  }
  return id;
}

// After IE_OPEN the port has not been closed here; after IE_HARDWARE it has, and its slot is free
// again.
int16_t InstallPort(const std::shared_ptr<Port>& port) {
  const auto slot = static_cast<size_t>(port->id());
  {
    std::lock_guard lock(OpenPorts().mutex);
    if (OpenPorts().ports[slot]) return IE_OPEN;  // taken meanwhile by another thread
    OpenPorts().ports[slot] = port;
  }
  EventLoop& loop = EventLoop::Current();
  DetachAtThreadExit(loop);
  if (!port->Start(loop)) {
    {
      std::lock_guard lock(OpenPorts().mutex);
      OpenPorts().ports[slot].reset();
    }
    port->Close();
    return IE_HARDWARE;
  }
  return port->id();
}

// Each setting is judged alone: a ByteSize of 9 becomes 8 while a valid parity beside it stays.
DCB WithinRange(DCB line) {
  const DCB start;
  if (line.ByteSize < 5 || line.ByteSize > 8) line.ByteSize = start.ByteSize;
  if (line.Parity > SPACEPARITY) line.Parity = start.Parity;
  if (line.StopBits > TWOSTOPBITS) line.StopBits = start.StopBits;
  if (!RateOf(line.BaudRate)) line.BaudRate = start.BaudRate;
  return line;
}

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue) {
  return OpenComm(name, in_queue, out_queue, DCB{});
}

int16_t CloseComm(int16_t id) {
  std::shared_ptr<Port> port = FindPort(id);
  if (!port) return IE_NOPEN;
  {
    std::lock_guard lock(OpenPorts().mutex);
    // Emptied before Close, so new lookups no longer find the port while it shuts down.
    OpenPorts().ports[static_cast<size_t>(id)].reset();
  }
  return port->Close();
}

int16_t GetCommState(int16_t id, DCB& dcb) {
  const std::shared_ptr<Port> port = FindPort(id);
  if (!port) return IE_NOPEN;
  port->GetState(dcb);
  return 0;
}

int16_t SetCommState(const DCB& dcb) {
  const std::shared_ptr<Port> port = FindPort(dcb.Id);
  if (!port) return IE_NOPEN;
  return port->SetState(dcb);
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = FindPort(id);
  return port ? port->ReadQueue(buffer, count) : 0;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = FindPort(id);
  if (!port) return count > 0 ? WriteRefused : 0;
  return port->WriteQueue(buffer, count);
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  const std::shared_ptr<Port> port = FindPort(id);
  if (!port) {
    // Zeroes the counts so that the caller does not read old ones.
    if (stat != nullptr) *stat = COMSTAT{};
    return CE_MODE;
  }
  return port->TakeError(stat);
}

uint16_t GetCommEventMask(int16_t id, uint16_t clear_mask) {
  const std::shared_ptr<Port> port = FindPort(id);
  return port ? port->TakeEvents(clear_mask) : 0;
}

void SetCommEventMask(int16_t id, uint16_t mask) {
  if (const std::shared_ptr<Port> port = FindPort(id)) port->SetEventMask(mask);
}

bool EnableCommNotification(int16_t id, MessageTarget* target, int16_t rx_full, int16_t tx_low) {
  const std::shared_ptr<Port> port = FindPort(id);
  if (!port) return false;
  port->EnableNotification(target, rx_full, tx_low);
  return true;
}

bool SetCommWholeInputTest(int16_t id, WholeInputTest whole) {
  const std::shared_ptr<Port> port = FindPort(id);
  if (!port) return false;
  port->SetWholeInputTest(std::move(whole));
  return true;
}

uint32_t GetCommQuietTime(int16_t id) {
  const std::shared_ptr<Port> port = FindPort(id);
  return port ? port->quiet_ms() : 0;
}

}  // namespace tidelnk::platform
