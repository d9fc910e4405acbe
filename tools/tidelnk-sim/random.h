// The source of the sim's random choices.  Every fault that chooses at random draws from one
// of these, so that the same seed gives the same run.
#pragma once

#include <cstdint>
#include <random>

namespace tidelnk::sim {

inline constexpr uint64_t DefaultSeed = 1;

class Random {
 public:
  explicit Random(uint64_t seed = DefaultSeed) : engine_(seed) {}

  void Seed(uint64_t seed) { engine_.seed(seed); }

  // A number from 0 to n - 1; n must not be 0.  The engine's output is fixed by the standard,
  // std::uniform_int_distribution's is not, so the reduction is done here.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }

 private:
  std::mt19937_64 engine_;
};

}  // namespace tidelnk::sim
