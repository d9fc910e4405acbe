// Message dialogs: a text, an icon and a caption by kind, one OK button.
#pragma once

#include <memory>
#include <string>

namespace tidelnk {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };

// The caption of each kind: "Warning", "Error", "Information", "Confirm".
std::string MessageCaption(TMsgDlgType type);

class MessageView {
 public:
  virtual ~MessageView() = default;
  // Shows the message with one OK button and returns once it has been closed.
  virtual void ShowModal(const std::string& text, TMsgDlgType type) = 0;
};

// Shows `text` in a message dialog of `type` with one OK button, and waits until the
// person has closed it.  Nothing is shown after its call was cancelled.
void MessageDlg(const std::string& text, TMsgDlgType type);

}  // namespace tidelnk
