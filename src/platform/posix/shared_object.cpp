#include "platform/shared_object.h"

#include <dlfcn.h>

#include <filesystem>

namespace tidelnk::platform {

void* LoadSharedSymbol(const std::string& path, const char* symbol, std::string& error) {
  // Local: the plugin's own symbols stay its own.  Now: a missing dependency fails here,
  // not at the first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : "cannot load " + path;
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) {
    const char* why = ::dlerror();
    error = why != nullptr ? why : std::string("no ") + symbol + " in " + path;
    ::dlclose(handle);
  }
  return address;
}

std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ignored);
  return file.empty() ? std::string() : file.parent_path().string();
}

}  // namespace tidelnk::platform
