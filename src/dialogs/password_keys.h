// The password prompt of the terminal view as keys come in: the typed text
// echoed as "*", then the remember question.  It knows nothing of the
// terminal: it is given what was typed and says what to echo.  It takes as
// many characters as the dialog's Unlock button keeps, so that what is typed
// is what is sent.
#pragma once

#include <string>
#include <string_view>

namespace tidelnk {

class PasswordKeys {
 public:
  enum class State { Password, Remember, Unlocked, Cancelled };

  // Edits `text` and `remember` in place: they start as the dialog holds them.
  PasswordKeys(std::string& text, bool& remember) : text_(text), remember_(remember) {}

  // The prompt as the dialog opens: the caption, the label and a "*" for each character
  // already typed.
  std::string Opening() const;
  // Takes the keys of one read and returns what to echo.  Enter ends the password and asks
  // the remember question, which "y" or "n" answers (Enter keeps what the box holds);
  // Backspace takes back a character, Ctrl-U all of them; a lone Esc, or Ctrl-D on an
  // empty line, cancels.  Other keys that move or edit (arrow keys) are ignored.  A
  // character beyond TypedPasswordLength is not taken: the first of them says so on a line
  // of its own, and the prompt starts again below it with the text as it was.
  std::string Feed(std::string_view keys);
  State state() const { return state_; }

 private:
  std::string Prompt() const;
  std::string RememberQuestion() const;

  std::string& text_;
  bool& remember_;
  State state_ = State::Password;
  bool told_full_ = false;  // the text is full and the person has been told so
};

}  // namespace tidelnk
