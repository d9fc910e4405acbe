/*
 * Holds the terminal open in the asked mode for the life of the prompt, and reads it as a source
 * of the event loop. Without a terminal, writing does nothing and reading returns false at once.
 */
#include "dialogs/terminal_prompt.h"

#include "platform/secret_store.h"

namespace tidelnk {

TerminalPrompt::TerminalPrompt(platform::TerminalMode::Kind kind) : fd_(platform::OpenTerminal()) {
  if (fd_ >= 0) mode_.emplace(fd_, kind);
}

TerminalPrompt::~TerminalPrompt() {
  // The mode was set on this descriptor, so it is given up before the descriptor closes.
  mode_.reset();
  platform::CloseTerminal(fd_);
}

void TerminalPrompt::Write(std::string_view text) const {
  if (fd_ >= 0) (void)platform::WriteTerminal(fd_, text);
}

bool TerminalPrompt::ReadUntil(const std::function<void(std::string_view)>& on_input,
                               const std::function<bool()>& done) {
  if (fd_ < 0) return false;
  bool gone = false;
  platform::EventLoop& loop = platform::EventLoop::Current();
  const auto source = loop.AddSource(platform::TerminalWaitable(fd_), platform::SourceReadable, [&](short ready) {
    char keys[256];
    const long n = platform::ReadTerminal(fd_, keys, sizeof keys);
    const short ended = platform::SourceHangUp | platform::SourceError | platform::SourceInvalid;
    // A failed read alone does not end the prompt; it takes a hang-up or error flag as well.
    if (n == 0 || (n < 0 && (ready & ended) != 0)) gone = true;
    if (n > 0) on_input(std::string_view(keys, static_cast<size_t>(n)));
    // What was typed may be a password.
    platform::WipeSecret(keys, sizeof keys);
  });
  if (source == 0) return false;
  platform::WaitUntil(std::nullopt, [&] { return gone || done(); });
  // The callback refers to locals of this call, so it must not outlive it.
  loop.RemoveSource(source);
  return !gone;
}

}  // namespace tidelnk
