#include "interface/settings.h"

namespace tidelnk {

SettingsInMemory Settings;

}  // namespace tidelnk
