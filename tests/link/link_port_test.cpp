// The COM number that each port number of the settings opens: COM1 to COM4 on Linux, any
// COMn on Windows, and COM1 for every number outside that.
#include <gtest/gtest.h>

#include <cstdint>

#include "link/port_factory.h"

namespace tidelnk::test {
namespace {

struct PortCase {
  uint16_t setting;
  uint16_t opens;
};

TEST(LinkComNumber, EachSettingOpensItsOwnComOrCom1) {
  const PortCase cases[] = {
      {1, 1}, {2, 2}, {3, 3}, {4, 4}, {0, 1}, {65535, 1},
#if defined(_WIN32)
      {5, 5}, {9, 9}, {10, 10}, {33, 33}, {255, 255}, {256, 1},
#else
      {5, 1}, {9, 1}, {10, 1}, {255, 1},
#endif
  };
  for (const PortCase& c : cases) EXPECT_EQ(LinkComNumber(c.setting), c.opens) << "ComPort " << c.setting;
}

}  // namespace
}  // namespace tidelnk::test
