#include "dialogs/wait_ticker.h"

namespace tidelnk {

void WaitTicker::Follow(std::optional<platform::Tick> next) {
  platform::EventLoop& loop = platform::EventLoop::Current();
  if (!next) {
    if (timer_ != 0) loop.CancelTimer(timer_);
    timer_ = 0;
  } else if (timer_ != 0) {
    loop.MoveTimer(timer_, *next);
  } else {
    timer_ = loop.AddTimer(*next, [this] {
      timer_ = 0;  // run, and gone: the redraw may follow the next tick
      redraw_();
    });
  }
}

}  // namespace tidelnk
