// Marks the bytes that a thread writes to a port, while a SecretTraffic lives
// on it, as a secret (a password command on its way out).  Whoever holds a copy
// of them on the way (the port's output queue, the packet trace) asks
// SecretTrafficActive() and wipes its copy once the bytes are written; other
// writes pay nothing.
#pragma once

namespace tidelnk::platform {

class SecretTraffic {
 public:
  SecretTraffic();
  ~SecretTraffic();
  SecretTraffic(const SecretTraffic&) = delete;
  SecretTraffic& operator=(const SecretTraffic&) = delete;
};

// True while a SecretTraffic lives on the calling thread.
bool SecretTrafficActive();

}  // namespace tidelnk::platform
