// The extensions of the interface: the caller's descriptors (on Windows its
// handles) in the library's loop, the quit message, Cancel for programs, the packet trace, the
// names that a program gives its transfers' progress, the fetch of a file
// image that takes no more than the image's header says, what the last connect
// came to, and the organiser's system file.
#include <string>

#include "commands/ir_comm.h"
#include "formats/listed_name.h"
#include "dialogs/cancel_request.h"
#include "dialogs/port_failure.h"
#include "interface/caller_text.h"
#include "interface/talking_call.h"
#include "link/link_call.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/async_wake.h"
#include "platform/comm_failure.h"
#include "platform/event_loop.h"
#include "tidelnk/tidelnk_ext.h"

namespace {

void Unwatch(int32_t watch_id) {
  if (watch_id > 0) tidelnk::platform::EventLoop::Current().RemoveSource(static_cast<uint32_t>(watch_id));
}

// The outcomes of the header are those of the link object.
constexpr bool Is(int code, tidelnk::ConnectOutcome outcome) { return code == static_cast<int>(outcome); }
}  // namespace
static_assert(Is(IR_CONNECT_NONE, tidelnk::ConnectOutcome::None) && Is(IR_CONNECT_IN, tidelnk::ConnectOutcome::In) &&
              Is(IR_CONNECT_NO_ANSWER, tidelnk::ConnectOutcome::NoAnswer) &&
              Is(IR_CONNECT_NO_STATUS, tidelnk::ConnectOutcome::NoStatus) &&
              Is(IR_CONNECT_REFUSED, tidelnk::ConnectOutcome::Refused) &&
              Is(IR_CONNECT_NO_REPLY, tidelnk::ConnectOutcome::NoReply) &&
              Is(IR_CONNECT_NO_PASSWORD, tidelnk::ConnectOutcome::NoPassword) &&
              Is(IR_CONNECT_DIALOG_CANCELLED, tidelnk::ConnectOutcome::DialogCancelled) &&
              Is(IR_CONNECT_NO_PROMPT, tidelnk::ConnectOutcome::NoPrompt) &&
              Is(IR_CONNECT_CANCELLED, tidelnk::ConnectOutcome::Cancelled) &&
              Is(IR_CONNECT_NO_SCRATCH_FILE, tidelnk::ConnectOutcome::NoScratchFile));

extern "C" {

#if defined(_WIN32)
// A descriptor of the C library is no waitable object on Windows, and each module of a
// program may have a C library of its own: the caller's handles are watched instead.
int32_t IRWATCHFD(int, int16_t, IRWATCHPROC, void*) { return 0; }

int32_t IRWATCHHANDLE(void* handle, IRWATCHHANDLEPROC proc, void* user) {
  if (handle == nullptr || proc == nullptr) return 0;
  try {
    const auto id = tidelnk::platform::EventLoop::Current().AddSource(
        handle, tidelnk::platform::SourceReadable, [handle, proc, user](short) { proc(handle, user); });
    return static_cast<int32_t>(id);
  } catch (...) {
    return 0;
  }
}

void IRUNWATCHHANDLE(int32_t watch_id) { Unwatch(watch_id); }
#else
int32_t IRWATCHFD(int fd, int16_t events, IRWATCHPROC proc, void* user) {
  if (fd < 0 || proc == nullptr) return 0;
  try {
    const auto id = tidelnk::platform::EventLoop::Current().AddSource(
        fd, events, [fd, proc, user](short ready) { proc(fd, ready, user); });
    return static_cast<int32_t>(id);
  } catch (...) {
    return 0;
  }
}
#endif

void IRUNWATCHFD(int32_t watch_id) { Unwatch(watch_id); }

int32_t IRPORTERROR(char* text, int32_t size) {
  try {
    const tidelnk::platform::CommFailure failure = tidelnk::platform::LastCommFailure();
    // The text is optional: a caller with a null or empty buffer still gets the error number.
    if (text != nullptr && size > 0) tidelnk::CopyCut(text, size, tidelnk::PortFailureText());
    return tidelnk::FailureNumber(!failure.action.empty(), failure.error);
  } catch (...) {
    tidelnk::CopyCut(text, size, {});
    return -1;
  }
}

void IRPOSTQUIT(int16_t exit_code) { tidelnk::platform::EventLoop::Current().PostQuitMessage(exit_code); }

int16_t IRCANCEL(void) { return tidelnk::RequestCancelOfCall() ? 1 : 0; }

// Has the shape of an IRWATCHPROC, so it can be given to IRWATCHFD for a descriptor that delivers
// signal numbers. `user` is null or points to an int, the descriptor to forward to; null becomes
// -1. The call is cancelled only when TakeSignalNumbers reports true.
void IRINTERRUPTWATCH(int fd, int16_t /*ready_events*/, void* user) {
  const int forward = user != nullptr ? *static_cast<const int*>(user) : -1;
  if (tidelnk::platform::TakeSignalNumbers(fd, forward)) (void)IRCANCEL();
}

void IRSETTRACE(IRTRACEPROC proc, void* user) {
  // A null `proc` takes the hook away, so the lambda below never calls through a null pointer.
  if (proc == nullptr) {
    tidelnk::SetTraceHook({});
    return;
  }
  // `bytes` goes to the caller's function as it came, without a copy made here.
  tidelnk::SetTraceHook([proc, user](int direction, const uint8_t* bytes, uint16_t count, uint8_t outcome) {
    proc(static_cast<int16_t>(direction), bytes, count, outcome, user);
  });
}

int16_t IRCANCELLED(void) { return tidelnk::CallCancelled() ? 1 : 0; }

int16_t IRSETPROGRESS(int16_t number, int16_t count, const char* name) {
  if (number < 0 || count < 0 || (count > 0 && number > count)) return 3;
  // The dialogs of the link's thread read the name while they are up.
  if (tidelnk::LinkObject != nullptr && tidelnk::LinkObject->OwnedElsewhere()) return 0;
  try {
    if (name == nullptr || *name == '\0') {
      tidelnk::SetTitle({});
    } else {
      tidelnk::SetTitle({name, number, count, tidelnk::FileInImage});
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int16_t IRLISTCOMPLETE(void) {
  // Without a link object the answer is 0, the same as for a listing that was not complete.
  return tidelnk::LinkObject != nullptr && tidelnk::LinkObject->LastListingComplete ? 1 : 0;
}

int16_t IRRECEIVEIMAGE(const char* command, const char* path) {
  if (command == nullptr) return 3;
  if (path == nullptr) return 2;
  return tidelnk::OnOpenLink(
      [&](tidelnk::TIrComm& link) { return link.CommandToFile(command, path, tidelnk::AnswerKind::FileImage); });
}

int16_t IRLISTEDFILE(const char* line) { return line != nullptr && tidelnk::NamesAFile(line) ? 1 : 0; }

int16_t IRCONNECTOUTCOME(void) {
  return tidelnk::LinkObject != nullptr ? static_cast<int16_t>(tidelnk::LinkObject->LastConnectOutcome) : 0;
}

int16_t IRSYSTEMFILE(char* text, int32_t size) {
  if (text == nullptr || size <= 0) return 3;
  text[0] = '\0';
  return tidelnk::OnOpenLink([&](tidelnk::TIrComm& link) {
    std::string content;
    const int16_t result = link.SystemFile(content);
    tidelnk::CopyCut(text, size, content);
    return result;
  });
}

}  // extern "C"
