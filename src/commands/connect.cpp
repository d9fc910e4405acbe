// Connect and unlock: wait for the organiser, read its status, and send a
// password until it is accepted or three tries have been made.  A password in
// the clear lives only in secret memory (the password record, the remembered
// password opened for the unlock), the caller's buffer and the packet that
// carries it; every other copy is wiped once it has been sent.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>

#include "commands/command_buffer.h"
#include "commands/ir_comm.h"
#include "formats/organiser_status.h"
#include "commands/vocabulary.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/view_factories.h"
#include "dialogs/views.h"
#include "formats/image_header.h"
#include "link/link_call.h"
#include "link/link_state.h"
#include "link/progress_observer.h"
#include "platform/secret_store.h"
#include "platform/secret_text.h"
#include "platform/secret_traffic.h"
#include "platform/terminal.h"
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

// Whether the password dialog reaches a person through `view`: the silent view answers
// Cancel unasked, and so does the terminal view where the process has no controlling
// terminal.  A Cancel through a view that reaches nobody is no person's Cancel.
bool ReachesAPerson(const PasswordView& view) {
  const std::unique_ptr<PasswordView> silent = MakeSilentPasswordView();
  const std::unique_ptr<PasswordView> terminal = MakeTerminalPasswordView();
  if (typeid(view) == typeid(*silent)) return false;
  if (typeid(view) != typeid(*terminal)) return true;
  const int fd = platform::OpenTerminal();
  if (fd < 0) return false;
  platform::CloseTerminal(fd);
  return true;
}

// What a query that did not give 1 came to: no scratch file, a cancel, or `lost`.
ConnectOutcome FailedQuery(int16_t result, ConnectOutcome lost) {
  if (result == 2) return ConnectOutcome::NoScratchFile;
  return CallCancelHeld() ? ConnectOutcome::Cancelled : lost;
}

}  // namespace

int16_t TIrComm::Connect() {
  LastConnectOutcome = ConnectOutcome::None;
  int16_t answered;
  {
    auto progress = OpenReceiveProgress();
    progress->Connecting();
    progress->Show();
    answered = PingOrganizer(ConnectPingTimeoutMs);
  }
  ShowProgress = 1;
  if (answered != 1) {
    LastConnectOutcome = FailedQuery(0, ConnectOutcome::NoAnswer);
    return 0;
  }

  char status[ReplyCapacity];
  const int16_t result = QueryToBuffer(Commands(CommandSetInForce()).Status, status, sizeof status);
  if (result == 1 && StatusSaysLocked(status)) {
    // Opened for this unlock alone, and wiped when it returns.
    platform::SecretText remembered = OpenRememberedPassword();
    return UnlockWith(remembered.data(), remembered.capacity() + 1, true);
  }
  LastConnectOutcome = result == 1 ? ConnectOutcome::In : FailedQuery(result, ConnectOutcome::NoStatus);
  return result;
}

int16_t TIrComm::FetchSystemFile() {
  std::array<char, QueryAnswerLength + 1> answer;
  const int16_t result = QueryToBuffer(Commands(CommandSetInForce()).SystemFile, answer.data(), answer.size());
  if (result != 1) return result;
  const std::string_view text(answer.data());
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::optional<ImageHeader> header = ParseImageHeader(bytes);
  kept_system_file_ = header ? std::string(text.substr(header->header_length, header->length)) : std::string(text);
  return result;
}

int16_t TIrComm::SystemFile(std::string& content) {
  content.clear();
  if (!kept_system_file_) {
    if (const int16_t result = FetchSystemFile(); result != 1) return result;
  }
  content = *kept_system_file_;
  return 1;
}

int16_t TIrComm::Unlock(char* password, size_t capacity) { return UnlockWith(password, capacity, false); }

int16_t TIrComm::UnlockWith(char* password, size_t capacity, bool remembered) {
  std::unique_ptr<PasswordView> view = MakePasswordView();
  const bool reaches_a_person = ReachesAPerson(*view);
  TPasswordDlg dialog(std::move(view));
  const Vocabulary& words = Commands(CommandSetInForce());
  int16_t outcome = 0;
  LastConnectOutcome = ConnectOutcome::None;
  // A cancel ends the tries: the password dialog and the queries would end at once anyway.
  for (int tries = 0; outcome != 1 && tries < MaxPasswordTries && !Link.CancelHeld; ++tries) {
    // The system file is read before each try; whether it came counts, and its content is
    // kept for the caller who asks what it says.
    outcome = FetchSystemFile();
    if (outcome == 0) PasswordEntry.PwText.Clear();

    // The remembered password is emptied by a refusal below: the later tries then ask the
    // person.
    bool asked = false;
    if (password[0] != '\0') {
      PasswordEntry.PwText.Assign(std::string_view(password, ::strnlen(password, capacity)));
    } else {
      (void)dialog.ShowModal();  // Unlock or Cancel: PasswordEntry tells which text to send
      asked = true;
    }
    if (PasswordEntry.PwText.empty() || Link.CancelHeld) {
      outcome = 0;
      if (Link.CancelHeld) {
        LastConnectOutcome = ConnectOutcome::Cancelled;
      } else if (asked && dialog.ModalResult() == mrOk) {
        LastConnectOutcome = ConnectOutcome::NoPassword;
      } else {
        LastConnectOutcome = reaches_a_person ? ConnectOutcome::DialogCancelled : ConnectOutcome::NoPrompt;
      }
      continue;
    }

    char reply[ReplyCapacity];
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
      LastConnectOutcome = FailedQuery(answered, ConnectOutcome::NoReply);
      continue;
    }
    if (reply[0] == 'O' && reply[1] == 'K') {
      outcome = 1;
      LastConnectOutcome = ConnectOutcome::In;
      if (PasswordEntry.Remember == 1) {
        CopyPassword(password, capacity, PasswordEntry.PwText.view());
        if (remembered) (void)RememberPassword(PasswordEntry.PwText.view());
      }
    } else {
      MessageDlg(PasswordRefused, TMsgDlgType::mtInformation);
      outcome = 0;
      LastConnectOutcome = ConnectOutcome::Refused;
      ForgetRefusedPassword();
      if (remembered) platform::WipeSecret(password, capacity);
      PasswordEntry.PwText.Clear();
    }
  }
  // No try began: the call was cancelled before the first.
  if (LastConnectOutcome == ConnectOutcome::None) LastConnectOutcome = ConnectOutcome::Cancelled;
  return outcome;
}

}  // namespace tidelnk
