/*
 * Keeps one process-wide failure record, replaced, cleared and copied out whole under a mutex, and
 * apart from it an atomic function pointer that passes notes on to a listener.
 */
#include "platform/comm_failure.h"

#include <atomic>
#include <mutex>

namespace tidelnk::platform {
namespace {

std::mutex g_mutex;
CommFailure g_failure;
std::atomic<CommNoteHook> g_note_hook{nullptr};

}  // namespace

CommFailure LastCommFailure() {
  std::lock_guard lock(g_mutex);
  return g_failure;
}

void RecordCommFailure(std::string action, std::string device, int error, std::string reason) {
  CommFailure failure{std::move(action), std::move(device), error, std::move(reason)};
  std::lock_guard lock(g_mutex);
  g_failure = std::move(failure);
}

void ClearCommFailure() {
  std::lock_guard lock(g_mutex);
  g_failure = {};
}

void SetCommNoteHook(CommNoteHook hook) { g_note_hook.store(hook); }

void NoteComm(const std::string& note) {
  // Loaded once, so a null stored meanwhile cannot slip in between test and call.
  if (const CommNoteHook hook = g_note_hook.load()) hook(note);
}

}  // namespace tidelnk::platform
