/*
 * Counts the live SecretTraffic objects per thread, so nested ones keep the mark until the last
 * ends.
 */
#include "platform/secret_traffic.h"

namespace tidelnk::platform {
namespace {

thread_local int g_depth = 0;

}  // namespace

SecretTraffic::SecretTraffic() { ++g_depth; }
SecretTraffic::~SecretTraffic() { --g_depth; }

bool SecretTrafficActive() { return g_depth > 0; }

}  // namespace tidelnk::platform
