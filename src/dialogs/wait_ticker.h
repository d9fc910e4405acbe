// Keeps a progress view moving while its dialog waits for the organiser:
// nothing else changes then, but the seconds that passed do, and a person
// should see that the tool is still at it.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/event_loop.h"

namespace tidelnk {

// A timer of this thread's loop that calls `redraw` once the tick it follows is due.
class WaitTicker {
 public:
  explicit WaitTicker(std::function<void()> redraw) : redraw_(std::move(redraw)) {}
  WaitTicker(const WaitTicker&) = delete;
  WaitTicker& operator=(const WaitTicker&) = delete;
  ~WaitTicker() { Follow(std::nullopt); }

  // Due at `next` from now on (nullopt: never), in place of any tick it followed before.
  void Follow(std::optional<platform::Tick> next);

 private:
  std::function<void()> redraw_;
  platform::EventLoop::SourceId timer_ = 0;
};

}  // namespace tidelnk
