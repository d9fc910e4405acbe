// Why the comm driver last failed to give a port: what could not be done, the
// device, and the system's error.  The driver's results say only that a port
// failed (a negative id); this says why, for messages that tell a person what
// to do about it.
#pragma once

#include <string>

namespace tidelnk::platform {

struct CommFailure {
  std::string action;  // "open", "lock", "use" ...; empty when nothing has failed
  std::string device;  // the device path
  int error = 0;       // errno, or 0 when the system gave none
  std::string reason;  // the failure in a person's words where errno's text says less; or empty
};

// The failure of the last port open that failed (cleared by one that succeeds), or of a
// port that vanished since.
CommFailure LastCommFailure();
void RecordCommFailure(std::string action, std::string device, int error, std::string reason = {});
void ClearCommFailure();

// What the driver could not have of a device but carried on without (a driver that refuses
// low latency), said once for each open, to whoever traces the link.  The hook may be
// called on any thread that opens a port; null drops the notes.
using CommNoteHook = void (*)(const std::string& note);
void SetCommNoteHook(CommNoteHook hook);
void NoteComm(const std::string& note);

}  // namespace tidelnk::platform
