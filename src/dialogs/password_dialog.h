// The password dialog: asks for the organiser's password when it is locked
// and none is at hand.  It hands its answer over in PasswordEntry; it sends
// nothing to the organiser itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dialogs/cancel_request.h"
#include "dialogs/controls.h"
#include "platform/secret_text.h"

namespace tidelnk {

inline constexpr size_t PwTextCapacity = 30;
// The Unlock button keeps at most this many characters of what was typed.
inline constexpr size_t TypedPasswordLength = 8;

struct TPasswordEntry {
  // The password Unlock sends next (empty: none), in secret memory.
  platform::SecretText PwText{PwTextCapacity};
  uint8_t Remember = 0;  // "Remember Password" at the last click on Unlock
};

// One record for the library, zero at start.
extern TPasswordEntry PasswordEntry;

class TPasswordDlg;

// How the dialog reaches the person: shown modally, it returns once one of the dialog's
// buttons has closed it (the view calls OKBtnClick or CancelBtnClick).
class PasswordView {
 public:
  virtual ~PasswordView() = default;
  virtual void ShowModal(TPasswordDlg& dialog) = 0;
};

class TPasswordDlg final : public CancelTarget {
 public:
  explicit TPasswordDlg(std::unique_ptr<PasswordView> view);
  TPasswordDlg(const TPasswordDlg&) = delete;
  TPasswordDlg& operator=(const TPasswordDlg&) = delete;
  // Wipes what was typed.
  ~TPasswordDlg();

  std::string Caption{"Your Organizer is Locked"};
  TLabel Label1{"Enter password:"};
  TEdit Password;  // shown as "*", one for each character
  TButton OKBtn{"&Unlock"};
  TButton CancelBtn{"Cancel"};
  TCheckBox RememberPassword{"Remember Password"};

  // Remember := the box; PwText := the first 8 characters typed; closes with mrOk.
  void OKBtnClick();
  // Closes with mrCancel; PasswordEntry stays as it was.
  void CancelBtnClick();

  // Shows the dialog and waits until a button closes it: mrOk or mrCancel (also when the
  // view could not show it).  What was typed stays for the next showing.  While it is
  // shown, a cancel request (RequestCancel) presses its Cancel; after its call was
  // cancelled it is not shown, and closes as Cancel does.
  int ShowModal();
  void PressCancel() override { CancelBtnClick(); }
  int ModalResult() const { return modal_result_; }

 private:
  std::unique_ptr<PasswordView> view_;
  int modal_result_ = mrNone;
};

}  // namespace tidelnk
