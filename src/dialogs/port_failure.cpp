/*
 * Builds one line from the last port failure, or an empty text when it names no action.
 */
#include "dialogs/port_failure.h"

#include <cstring>

#include "platform/comm_failure.h"

namespace tidelnk {

std::string PortFailureText() {
  const platform::CommFailure failure = platform::LastCommFailure();
  if (failure.action.empty()) return {};
  std::string text = "cannot " + failure.action + " " + failure.device;
  // A reason in words goes before the error number's text.
  if (!failure.reason.empty()) {
    text += ": " + failure.reason;
  } else if (failure.error != 0) {
    text += std::string(": ") + std::strerror(failure.error);
  }
  return text;
}

}  // namespace tidelnk
