/*
 * Turns the bytes of each terminal read into edits of the caller's text and box, and returns what
 * to echo. Feed moves from the password to the remember question and ends unlocked or cancelled,
 * after which further keys are dropped. The state lasts between calls, so a password may arrive
 * over several reads.
 */
#include "dialogs/password_keys.h"

#include <string>

#include "dialogs/password_dialog.h"

namespace tidelnk {
namespace {

constexpr char CtrlD = 0x04;
constexpr char CtrlU = 0x15;
constexpr char Escape = 0x1B;
constexpr char Delete = 0x7F;
constexpr char Backspace = 0x08;

}  // namespace

std::string PasswordKeys::Opening() const { return "Your Organizer is Locked\n" + Prompt(); }

std::string PasswordKeys::Prompt() const { return "Enter password: " + std::string(text_.size(), '*'); }

std::string PasswordKeys::RememberQuestion() const {
  return remember_ ? "Remember Password? [Y/n] " : "Remember Password? [y/N] ";
}

std::string PasswordKeys::Feed(std::string_view keys) {
  std::string echo;
  // One read may span both steps: "abc", Enter and "y" together end in Unlocked with remember set.
  for (size_t i = 0; i < keys.size() && (state_ == State::Password || state_ == State::Remember); ++i) {
    const char key = keys[i];
    if (key == Escape) {
      // A key that sends a sequence (an arrow) comes in one read with its Esc; a lone Esc
      // is the key itself.
      if (i + 1 == keys.size()) {
        state_ = State::Cancelled;
        echo += "\n";
      } else {
        // Ends the loop, dropping the rest of this read.
        i = keys.size();
      }
      continue;
    }
    if (state_ == State::Remember) {
      if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
        remember_ = key == 'y' || key == 'Y';
        echo += std::string(1, key) + "\n";
        state_ = State::Unlocked;
      } else if (key == '\r' || key == '\n') {
        echo += "\n";
        state_ = State::Unlocked;
      }
      continue;
    }
    if (key == '\r' || key == '\n') {
      echo += "\n" + RememberQuestion();
      state_ = State::Remember;
    } else if (key == Delete || key == Backspace) {
      if (!text_.empty()) {
        text_.pop_back();
        // Steps back, blanks the star and steps back again.
        echo += "\b \b";
      }
      // There is room again, so the next overflow is told anew.
      told_full_ = false;
    } else if (key == CtrlU) {
      for (size_t n = text_.size(); n > 0; --n) echo += "\b \b";
      text_.clear();
      told_full_ = false;
    } else if (key == CtrlD) {
      if (text_.empty()) {
        state_ = State::Cancelled;
        echo += "\n";
      }
    } else if (static_cast<unsigned char>(key) >= 0x20) {
      // With a limit of 8, the ninth character brings the notice and a tenth is dropped without a
      // word.
      if (text_.size() < TypedPasswordLength) {
        text_ += key;
        echo += '*';
      } else if (!told_full_) {
        // Said once while the text stays full, on a line of its own; the prompt follows.
        echo += "\nA password has " + std::to_string(TypedPasswordLength) +
                " characters at most: the rest is not taken.\n" + Prompt();
        told_full_ = true;
      }
    }
  }
  return echo;
}

}  // namespace tidelnk
