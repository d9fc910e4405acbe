// Connect and unlock: wait for the organiser, read its status, and send a
// password until it is accepted or three tries have been made.  A password
// lives only in the password record, the caller's buffer and the packet that
// carries it; every other copy is wiped once it has been sent.
#include <algorithm>
#include <cstring>

#include "commands/command_buffer.h"
#include "commands/ir_comm.h"
#include "commands/organiser_status.h"
#include "commands/vocabulary.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/views.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/secret_store.h"
#include "settings/settings.h"

namespace tidelnk {
namespace {

constexpr uint32_t ConnectPingTimeoutMs = 36000;
constexpr int MaxPasswordTries = 3;
constexpr size_t ReplyCapacity = CommandLength + 1;
constexpr const char* PasswordRefused = "Password was not accepted.";

// `text` into `target`, at most `length` characters and a NUL; the rest of the target is
// wiped, so no tail of an earlier password stays behind.
void CopyPassword(char* target, size_t capacity, const char* text, size_t length) {
  if (capacity == 0) return;
  const size_t n = std::min({std::strlen(text), length, capacity - 1});
  platform::WipeSecret(target, capacity);
  std::memcpy(target, text, n);
}

void Forget(char* text, size_t capacity) { platform::WipeSecret(text, capacity); }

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
    return Unlock(Settings.RememberedPassword, sizeof Settings.RememberedPassword);
  }
  return result;
}

int16_t TIrComm::Unlock(char* password, size_t capacity) {
  TPasswordDlg dialog(MakePasswordView());
  const Vocabulary& words = Commands(CommandSetInForce());
  int16_t outcome = 0;
  for (int tries = 0; outcome != 1 && tries < MaxPasswordTries; ++tries) {
    // The system file is read before each try; only whether it came counts.
    char reply[ReplyCapacity];
    outcome = QueryToBuffer(words.SystemFile, reply, sizeof reply);
    if (outcome == 0) Forget(PasswordEntry.PwText, sizeof PasswordEntry.PwText);

    // `password` may be the remembered password, which a refusal below empties: the
    // later tries then ask the person.
    if (password[0] != '\0') {
      CopyPassword(PasswordEntry.PwText, sizeof PasswordEntry.PwText, password, PwTextCapacity);
    } else {
      (void)dialog.ShowModal();  // Unlock or Cancel: PasswordEntry tells which text to send
    }
    if (PasswordEntry.PwText[0] == '\0') {
      outcome = 0;
      continue;
    }

    CommandBuffer<CommandLength> command(words.Password);
    command.Append(PasswordEntry.PwText);
    const int16_t answered = QueryToBuffer(command.c_str(), reply, sizeof reply);
    command.Wipe();
    // The transmit packet still holds the command: clear it.
    if (TxPacket) TxPacket->BuildDataPacket(nullptr, 0, 0, Link.PacketFamily);

    if (answered == 1 && reply[0] == 'O' && reply[1] == 'K') {
      outcome = 1;
      if (PasswordEntry.Remember == 1) {
        CopyPassword(password, capacity, PasswordEntry.PwText, PwTextCapacity);
      }
    } else {
      MessageDlg(PasswordRefused, TMsgDlgType::mtInformation);
      outcome = 0;
      Forget(Settings.RememberedPassword, sizeof Settings.RememberedPassword);
      Forget(PasswordEntry.PwText, sizeof PasswordEntry.PwText);
    }
  }
  return outcome;
}

}  // namespace tidelnk
