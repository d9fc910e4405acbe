// The root folder's regular files, read and listed without ever following a symbolic link
// out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelnk::sim {

struct RootRead {
  enum class Status { Ok, Missing, TooLarge, Failed };
  Status status = Status::Failed;
  std::vector<uint8_t> bytes;  // Ok: the whole file
};

// The bytes of the regular file `name` of the root, if it has at most `max_size` of them.
// Anything that is not a regular file (a link, a folder, a FIFO) counts as missing.
RootRead ReadRootFile(int root_fd, const std::string& name, uint64_t max_size);

struct RootEntry {
  std::string name;
  uint64_t size = 0;
};

// The regular files of the root, in no particular order; nullopt when it cannot be listed.
std::optional<std::vector<RootEntry>> ListRootFiles(int root_fd);

}  // namespace tidelnk::sim
