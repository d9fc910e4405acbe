// The exported functions.  Each forwards to one operation of the link object.
// No error crosses this boundary; a link that is not open, or a call from
// another thread than the one that opened it, makes the talking functions
// fail at once (nothing could arrive for them); and while a wait of the
// library runs (a caller's handler may call in from inside it), calls that
// would free the port or the packets are refused.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "commands/ir_comm.h"
#include "dialogs/password_dialog.h"
#include "interface/talking_call.h"
#include "link/exchange.h"
#include "link/link_call.h"
#include "link/link_state.h"
#include "tidelnk/tidelnk.h"

namespace tidelnk {
namespace {

// Opening and closing free the port and the packets: refused while a wait is using them,
// and from another thread than the one that opened the link.
template <typename Operation>
int16_t OutsideWaits(Operation operation) noexcept {
  if (LinkObject == nullptr || LinkObject->OwnedElsewhere() || LinkBusy()) return 0;
  try {
    return operation(*LinkObject);
  } catch (...) {
    return 0;
  }
}

// A call that connects (IRCONNECT, IRPASSWORD, IRBACKUP): IRCONNECTOUTCOME tells of it
// alone, also when it never reached the organiser: none without an open link, a cancel
// when one came before it began.
template <typename Call>
int16_t Connecting(Call call) noexcept {
  if (LinkObject != nullptr) LinkObject->LastConnectOutcome = ConnectOutcome::None;
  const int16_t result = call();
  if (LinkObject != nullptr && LinkObject->LastConnectOutcome == ConnectOutcome::None && CallCancelled()) {
    LinkObject->LastConnectOutcome = ConnectOutcome::Cancelled;
  }
  return result;
}

// IRFILETRANSFER: the caller's name is cut to this many characters before its suffix.
constexpr size_t TransferNameLength = 26;
// The room that IRPASSWORD may assume in a buffer that holds no text: a typed password.
constexpr size_t TypedPasswordRoom = TypedPasswordLength + 1;

}  // namespace
}  // namespace tidelnk

using tidelnk::LinkObject;
using tidelnk::TIrComm;

extern "C" {

int16_t IRONLINE(void) {
  return tidelnk::OnOpenLink([](TIrComm& link) { return link.PingOrganizer(tidelnk::PingTimeoutMs); });
}

// The system file an unlock kept may be another organiser's once the link opens or closes.
int16_t IROPEN(void) {
  return tidelnk::OutsideWaits([](TIrComm& link) {
    link.ForgetSystemFile();
    return link.OpenLink();
  });
}

int16_t IRCLOSE(void) {
  return tidelnk::OutsideWaits([](TIrComm& link) {
    link.ForgetSystemFile();
    return link.CloseLink();
  });
}

// A missing path is a file that cannot be opened; a missing command, an argument out of range.
int16_t IRSENDFILE(const char* path, int16_t type) {
  return tidelnk::OnOpenLink([&](TIrComm& link) -> int16_t {
    return path != nullptr ? link.SendFile(path, static_cast<uint16_t>(type)) : 2;
  });
}

int16_t IRSENDCOMMAND(const char* command, int16_t flag) {
  if (command == nullptr) return 3;
  return tidelnk::OnOpenLink([&](TIrComm& link) { return link.SendString(command, static_cast<uint16_t>(flag)); });
}

void IRSETMODEL(int16_t model) {
  if (LinkObject != nullptr) LinkObject->SetModel(model);
}

int16_t IRGETMODEL(void) {
  return LinkObject != nullptr ? static_cast<int16_t>(LinkObject->GetModel()) : 0;
}

int16_t IRCONNECT(void) {
  return tidelnk::Connecting([] { return tidelnk::OnOpenLink([](TIrComm& link) { return link.Connect(); }); });
}

int16_t IRRECEIVEFILE(const char* command, const char* path) {
  if (command == nullptr) return 3;
  if (path == nullptr) return 2;
  return tidelnk::OnOpenLink([&](TIrComm& link) { return link.CommandToFile(command, path); });
}

int16_t IRDIR(const char* pattern, const char* out_path) {
  if (pattern == nullptr) return 3;
  if (out_path == nullptr) return 2;
  return tidelnk::OnOpenLink([&](TIrComm& link) { return link.ListDirectory(pattern, out_path); });
}

int16_t IRBACKUP(const char* path) {
  if (path == nullptr) return 2;
  return tidelnk::Connecting([&] { return tidelnk::OnOpenLink([&](TIrComm& link) { return link.BackupAll(path); }); });
}

int16_t IRRESTORE(const char* path) {
  if (path == nullptr) return 2;
  return tidelnk::OnOpenLink([&](TIrComm& link) { return link.RestoreAll(path); });
}

// Data records only: the name gets ".BOX" for a send and ".IDX" for a fetch, and any type
// but 0 and 1 becomes 1.
int16_t IRFILETRANSFER(uint16_t direction, uint16_t type, const char* local_path, const char* name) {
  if (name == nullptr) return 3;
  if (local_path == nullptr) return 2;
  const uint16_t records = type <= 1 ? type : 1;
  return tidelnk::OnOpenLink([&](TIrComm& link) {
    std::string extended(name, std::min(std::strlen(name), tidelnk::TransferNameLength));
    extended += direction == tidelnk::DirectionSend ? ".BOX" : ".IDX";
    return link.TransferByType(direction, records, local_path, extended.c_str());
  });
}

int16_t IRQUERYTOBUFF(const char* command, char* buffer) {
  if (command == nullptr || buffer == nullptr) return 3;
  return tidelnk::OnOpenLink(
      [&](TIrComm& link) { return link.QueryToBuffer(command, buffer, tidelnk::QueryAnswerLength + 1); });
}

int16_t IRERROR(char* buffer) {
  if (buffer == nullptr) return 3;
  return tidelnk::OnOpenLink([&](TIrComm& link) { return link.QueryError(buffer, tidelnk::QueryAnswerLength + 1); });
}

// A buffer with a text has room for that text; an empty one, for a typed password.
int16_t IRPASSWORD(char* password) {
  if (password == nullptr) return 3;
  const size_t length = std::strlen(password);
  const size_t capacity = length == 0 ? tidelnk::TypedPasswordRoom : length + 1;
  return tidelnk::Connecting(
      [&] { return tidelnk::OnOpenLink([&](TIrComm& link) { return link.Unlock(password, capacity); }); });
}

int16_t IRGET(const char* path) {
  return tidelnk::OnOpenLink([&](TIrComm& link) -> int16_t { return path != nullptr ? link.WaitForTransfer(path) : 2; });
}

}  // extern "C"
