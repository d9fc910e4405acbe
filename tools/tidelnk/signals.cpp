// What the handling of signals does the same way on every system: the notes of what was done,
// the library's calls under way and the temporary files that a forced end removes.
#include <algorithm>
#include <cstring>

#include "signal_state.h"
#include "signals.h"

namespace tidelnk::cli {
namespace signal_state {

std::atomic<int> signals{0};
std::atomic<int> first_signal{0};
std::atomic<bool> end_at_once{false};
std::atomic<int> library_calls{0};
std::atomic<bool> work_done{false};
std::atomic<bool> removal_used[RemovalSlots];
char removal_path[RemovalSlots][PathRoom];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

namespace {

constexpr size_t SentenceRoom = 2048;
// What was done: two buffers, the one that `done_shown` names is whole.
char done_sentence[2][SentenceRoom];
std::atomic<int> done_shown{0};

}  // namespace

void SayHowTheRunEnded(bool done, const char* what, void (*write_error)(const char*)) {
  if (done) {
    write_error("\ntidelnk: The signal came after the work was done: nothing was cancelled.\n");
    return;
  }
  write_error("\ntidelnk: ");
  write_error(what);
  write_error("\n");
  if (const char* sentence = done_sentence[done_shown.load()]; *sentence != '\0') {
    write_error("tidelnk: ");
    write_error(sentence);
    write_error("\n");
  }
}

}  // namespace signal_state

using namespace signal_state;

int SignalReceived() { return first_signal.load(); }

LibraryCallScope::LibraryCallScope() { library_calls.fetch_add(1); }

LibraryCallScope::~LibraryCallScope() { library_calls.fetch_sub(1); }

void NoteDoneSoFar(const std::string& sentence) {
  const int free = 1 - done_shown.load();
  const size_t length = std::min(sentence.size(), SentenceRoom - 1);
  std::memcpy(done_sentence[free], sentence.data(), length);
  done_sentence[free][length] = '\0';
  done_shown.store(free);
}

void NoteWorkDone() { work_done.store(true); }

EndAtOnceScope::EndAtOnceScope() {
  end_at_once.store(true);
  if (const int signal_number = SignalReceived()) ForcedEnd(signal_number, "ended at once.");
}

EndAtOnceScope::~EndAtOnceScope() { end_at_once.store(false); }

RemovalOnForcedEnd::RemovalOnForcedEnd(const char* path) {
  if (path == nullptr || std::strlen(path) >= PathRoom) return;
  for (int slot = 0; slot < RemovalSlots; ++slot) {
    if (removal_used[slot].load()) continue;
    std::strcpy(removal_path[slot], path);
    removal_used[slot].store(true);
    slot_ = slot;
    return;
  }
}

RemovalOnForcedEnd::~RemovalOnForcedEnd() {
  if (slot_ >= 0) removal_used[slot_].store(false);
}

}  // namespace tidelnk::cli
