// A command that a file follows leaves the organiser waiting for the file's
// blocks: whatever comes in their place (a give-up, a cancel, a file that
// cannot be read, another command), the organiser is told CAN first, so that
// the next command is taken as a command.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands_fixture.h"

namespace tidelnk::test {
namespace {

class AnnouncedFileTest : public CommandsTest {
 protected:
  size_t CansSent() const {
    const auto codes = peer->ControlCodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), CAN));
  }
};

TEST_F(AnnouncedFileTest, WhatComesInPlaceOfTheFileIsPrecededByCan) {
  bool lose_acks = false;
  peer->SetLineFault([&](std::vector<uint8_t>& bytes) {
    return !(lose_acks && bytes == FakeOrganiser::ControlBytes(ACK));
  });
  WriteFile("A.TXT", ImageOf("A.TXT", Pattern(700, 1)));
  const struct {
    const char* how;
    std::function<int16_t()> leave;  // sends the command, and what follows it
    int16_t result;
  } cases[] = {
      {"its acceptance is lost at both tries",
       [&] {
         lose_acks = true;
         const int16_t sent = link().SendString("FILE SEND S1:A.TXT", 0);
         lose_acks = false;
         return sent;
       },
       0},
      {"a cancel while it waits for its acceptance",
       [&] {
         organiser->on_command = [](const std::string&) { CancelCall(); };
         const CallScope call;
         const int16_t sent = link().SendString("FILE SEND S1:A.TXT", 0);
         organiser->on_command = nullptr;
         return sent;
       },
       0},
      {"its file cannot be opened",
       [&] {
         EXPECT_EQ(link().SendString("FILE SEND S1:A.TXT", 0), 1);
         return link().SendFile((dir() / "missing").string().c_str(), 2);
       },
       2},
      {"another command before its file", [&] { return link().SendString("FILE SEND S1:A.TXT", 0); }, 1},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const size_t cans_before = CansSent();
    EXPECT_EQ(c.leave(), c.result);
    // Each its own answer, so that one row cannot pass on another's.
    const Bytes answer = BytesOf("no error " + std::to_string(++row));
    organiser->Answer("SYSTEM ERROR", answer);
    const auto got = dir() / "answer";
    EXPECT_EQ(link().CommandToFile("SYSTEM ERROR", got.string().c_str()), 1) << "taken as a command, not as the file";
    EXPECT_EQ(ReadFile(got), answer);
    EXPECT_EQ(CansSent() - cans_before, 1u) << "told CAN once";
    for (const auto& file : organiser->received()) {
      EXPECT_EQ(std::string(file.data.begin(), file.data.end()).find("SYSTEM ERROR"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tidelnk::test
