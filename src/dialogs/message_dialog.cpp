#include "dialogs/message_dialog.h"

#include "dialogs/views.h"
#include "link/link_call.h"

namespace tidelnk {

std::string MessageCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return "Warning";
    case TMsgDlgType::mtError: return "Error";
    case TMsgDlgType::mtInformation: return "Information";
    case TMsgDlgType::mtConfirmation: return "Confirm";
  }
  return "";
}

void MessageDlg(const std::string& text, TMsgDlgType type) {
  // Its call was cancelled: the message is closed as it opens.
  if (CallCancelHeld()) return;
  if (auto view = MakeMessageView()) view->ShowModal(text, type);
}

}  // namespace tidelnk
