// Connect and unlock: wait for the organiser, read its status, and send a
// password until it is accepted or three tries have been made.  A password in
// the clear lives only in secret memory (the password record, the remembered
// password opened for the unlock), the caller's buffer and the packet that
// carries it; every other copy is wiped once it has been sent.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "commands/command_buffer.h"
#include "commands/ir_comm.h"
#include "formats/organiser_status.h"
#include "commands/vocabulary.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/views.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/secret_store.h"
#include "platform/secret_text.h"
#include "platform/secret_traffic.h"
#include "settings/settings.h"

namespace tidelnk {
namespace {

constexpr uint32_t ConnectPingTimeoutMs = 36000;
constexpr int MaxPasswordTries = 3;
constexpr size_t ReplyCapacity = CommandLength + 1;
constexpr const char* PasswordRefused = "Password was not accepted.";

// `text` into the caller's `target`, at most capacity - 1 characters and a NUL; the rest of
// the target is wiped, so no tail of an earlier password stays behind.
void CopyPassword(char* target, size_t capacity, std::string_view text) {
  if (capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  platform::WipeSecret(target, capacity);
  std::memcpy(target, text.data(), n);
}

}  // namespace

int16_t TIrComm::Connect() {
  int16_t answered;
  {
    auto progress = OpenReceiveProgress();
    progress->Connecting();
    progress->Show();
    answered = PingOrganizer(ConnectPingTimeoutMs);
  }
  ShowProgress = 1;
  if (answered != 1) return 0;

  char status[ReplyCapacity];
  const int16_t result = QueryToBuffer(Commands(CommandSetInForce()).Status, status, sizeof status);
  if (result == 1 && StatusSaysLocked(status)) {
    // Opened for this unlock alone, and wiped when it returns.
    platform::SecretText remembered = OpenRememberedPassword();
    return UnlockWith(remembered.data(), remembered.capacity() + 1, true);
  }
  return result;
}

int16_t TIrComm::Unlock(char* password, size_t capacity) { return UnlockWith(password, capacity, false); }

int16_t TIrComm::UnlockWith(char* password, size_t capacity, bool remembered) {
  TPasswordDlg dialog(MakePasswordView());
  const Vocabulary& words = Commands(CommandSetInForce());
  int16_t outcome = 0;
  // A cancel ends the tries: the password dialog and the queries would end at once anyway.
  for (int tries = 0; outcome != 1 && tries < MaxPasswordTries && !Link.CancelHeld; ++tries) {
    // The system file is read before each try; only whether it came counts.
    char reply[ReplyCapacity];
    outcome = QueryToBuffer(words.SystemFile, reply, sizeof reply);
    if (outcome == 0) PasswordEntry.PwText.Clear();

    // The remembered password is emptied by a refusal below: the later tries then ask the
    // person.
    if (password[0] != '\0') {
      PasswordEntry.PwText.Assign(std::string_view(password, ::strnlen(password, capacity)));
    } else {
      (void)dialog.ShowModal();  // Unlock or Cancel: PasswordEntry tells which text to send
    }
    if (PasswordEntry.PwText.empty() || Link.CancelHeld) {
      outcome = 0;
      continue;
    }

    int16_t answered;
    {
      // What goes out now carries the password: the port and the trace wipe their copies.
      const platform::SecretTraffic secret;
      CommandBuffer<CommandLength> command(words.Password);
      command.Append(PasswordEntry.PwText.view());
      answered = QueryToBuffer(command.c_str(), reply, sizeof reply);
      command.Wipe();
      // The transmit packet still holds the command: clear it.
      if (TxPacket) TxPacket->BuildDataPacket(nullptr, 0, 0, Link.PacketFamily);
    }

    if (answered != 1) {
      // No complete answer (none came, it broke off, or no scratch file could hold it): the
      // organiser has not refused the password, which is kept.
      outcome = answered;
      continue;
    }
    if (reply[0] == 'O' && reply[1] == 'K') {
      outcome = 1;
      if (PasswordEntry.Remember == 1) {
        CopyPassword(password, capacity, PasswordEntry.PwText.view());
        if (remembered) (void)RememberPassword(PasswordEntry.PwText.view());
      }
    } else {
      MessageDlg(PasswordRefused, TMsgDlgType::mtInformation);
      outcome = 0;
      ForgetRefusedPassword();
      if (remembered) platform::WipeSecret(password, capacity);
      PasswordEntry.PwText.Clear();
    }
  }
  return outcome;
}

}  // namespace tidelnk
