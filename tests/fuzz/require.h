// The fuzz targets' check: a broken property stops the run as a finding.
#pragma once

inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}
