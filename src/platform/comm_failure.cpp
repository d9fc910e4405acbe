#include "platform/comm_failure.h"

#include <mutex>

namespace tidelnk::platform {
namespace {

std::mutex g_mutex;
CommFailure g_failure;

}  // namespace

CommFailure LastCommFailure() {
  std::lock_guard lock(g_mutex);
  return g_failure;
}

void RecordCommFailure(std::string action, std::string device, int error) {
  CommFailure failure{std::move(action), std::move(device), error};
  std::lock_guard lock(g_mutex);
  g_failure = std::move(failure);
}

void ClearCommFailure() {
  std::lock_guard lock(g_mutex);
  g_failure = {};
}

}  // namespace tidelnk::platform
