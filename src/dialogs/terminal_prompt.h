// A prompt on the controlling terminal, read through the event loop so that
// the port, the caller's sources and cancel requests are served while the
// person types.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/event_loop.h"
#include "platform/terminal.h"

namespace tidelnk {

class TerminalPrompt {
 public:
  // Opens the terminal in `kind` mode; Available() is false when the process has none.
  explicit TerminalPrompt(platform::TerminalMode::Kind kind);
  TerminalPrompt(const TerminalPrompt&) = delete;
  TerminalPrompt& operator=(const TerminalPrompt&) = delete;
  // Puts the terminal's settings back and closes it.
  ~TerminalPrompt();

  bool Available() const { return fd_ >= 0; }
  void Write(std::string_view text) const;
  // Serves the loop, handing `on_input` what is typed, until `done` holds or the terminal
  // has gone (then false).
  bool ReadUntil(const std::function<void(std::string_view)>& on_input, const std::function<bool()>& done);

 private:
  int fd_;
  std::optional<platform::TerminalMode> mode_;
};

}  // namespace tidelnk
