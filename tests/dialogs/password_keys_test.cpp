// The terminal's password prompt as keys come in: masked echo, editing keys,
// the remember question, and the ways to cancel.
#include "dialogs/password_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace tidelnk {
namespace {

// What the prompt says when the text is full, and the prompt again below it.
std::string Full(size_t stars) {
  return "\nA password has 8 characters at most: the rest is not taken.\nEnter password: " + std::string(stars, '*');
}

TEST(PasswordKeys, EchoesStarsEditsAndAsksWhetherToRemember) {
  const struct {
    const char* name;
    std::string kept;   // typed at an earlier showing
    bool ticked;        // the box as the dialog holds it
    std::vector<std::string> reads;
    PasswordKeys::State state;
    std::string text;
    bool remember;
    std::string echo;
  } cases[] = {
      {"typed and remembered", "", false, {"abc", "\r", "y"}, PasswordKeys::State::Unlocked, "abc", true,
       "***\nRemember Password? [y/N] y\n"},
      {"backspace, Enter keeps the box", "", true, {"abcd\x7f\b\r\r"}, PasswordKeys::State::Unlocked, "ab", true,
       "****\b \b\b \b\nRemember Password? [Y/n] \n"},
      {"Ctrl-U and n", "", true, {"xyz\x15", "pw\n", "n"}, PasswordKeys::State::Unlocked, "pw", false,
       "***\b \b\b \b\b \b**\nRemember Password? [Y/n] n\n"},
      {"a lone Esc cancels", "", false, {"ab", "\x1b"}, PasswordKeys::State::Cancelled, "ab", false, "**\n"},
      {"an arrow key is ignored", "", false, {"ab", "\x1b[D", "c"}, PasswordKeys::State::Password, "abc", false, "***"},
      {"Ctrl-D on an empty line cancels", "", false, {"\x04"}, PasswordKeys::State::Cancelled, "", false, "\n"},
      {"Ctrl-D after text is ignored", "", false, {"a\x04"}, PasswordKeys::State::Password, "a", false, "*"},
      {"the text of an earlier showing stays", "kept", false, {"\x7f", "\r", "\r"}, PasswordKeys::State::Unlocked,
       "kep", false, "\b \b\nRemember Password? [y/N] \n"},
      {"keys after the answer are left", "", false, {"a\rnzz"}, PasswordKeys::State::Unlocked, "a", false,
       "*\nRemember Password? [y/N] n\n"},
      {"eight characters are taken, the rest told of once", "", false, {"Zaurus#8IQ", "ZQ", "\r\r"},
       PasswordKeys::State::Unlocked, "Zaurus#8", false, "********" + Full(8) + "\nRemember Password? [y/N] \n"},
      {"told again once there was room", "", false, {"12345678x", "\x7f", "yz"}, PasswordKeys::State::Password,
       "1234567y", false, "********" + Full(8) + "\b \b*" + Full(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.kept;
    bool remember = c.ticked;
    PasswordKeys keys(text, remember);
    EXPECT_EQ(keys.Opening(), "Your Organizer is Locked\nEnter password: " + std::string(c.kept.size(), '*'));
    std::string echo;
    for (const auto& read : c.reads) echo += keys.Feed(read);
    EXPECT_EQ(keys.state(), c.state);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(remember, c.remember);
    EXPECT_EQ(echo, c.echo);
  }
}

}  // namespace
}  // namespace tidelnk
