// Opening and closing the link, and throwing away waiting input.
#include "link/link_object.h"
#include "settings/settings.h"
#include "link/link_state.h"
#include "link/port_factory.h"
#include "link/receive.h"
#include "platform/comm.h"
#include "platform/comm_failure.h"
#include "platform/comm_names.h"

namespace tidelnk {
namespace {

PortFactory& Factory() {
  static PortFactory factory;
  return factory;
}

class NoPort final : public SerialPort {
 public:
  void Write(const uint8_t*, uint16_t) override {}
  uint16_t Read(uint8_t*, uint16_t) override { return 0; }
  void SetOnReceive(ReceiveEvent) override {}
  bool PortError() const override { return true; }
  bool Gone() const override { return false; }
};

}  // namespace

void SetPortFactory(PortFactory factory) { Factory() = std::move(factory); }

uint16_t LinkComNumber(uint16_t com_port) {
  return (com_port >= 2 && com_port <= platform::MaxSettingsComPort) ? com_port : 1;
}

std::unique_ptr<SerialPort> MakeLinkPort(uint16_t com_port) {
  const uint16_t port = LinkComNumber(com_port);
  return Factory() ? Factory()(port) : std::make_unique<NoPort>();
}

int16_t TIrLink::OpenLink() {
  if (IsOpen()) CloseLink();
  LoadSettings();
  return OpenPort();
}

int16_t TIrLink::OpenPort() {
  Link.PacketFamily = Family80;
  platform::SetCommDeviceMap(Settings.Devices);
  platform::SetCommNoteHook([](const std::string& note) { TraceNote(note); });
  Link.LinkPort = MakeLinkPort(Settings.ComPort);
  // A port that cannot be opened leaves the link closed, so that every call after this one
  // fails at once instead of after its time-outs.
  if (Link.LinkPort->PortError()) {
    Link.LinkPort.reset();
    Model = static_cast<uint8_t>(Settings.OrganizerModel & 0xFF);
    return 0;
  }
  // Unbound again when this object goes, so a notification after unload finds nothing.
  Link.LinkPort->SetOnReceive([this](SerialPort& sender, uint16_t count) { ReceiveHandler(sender, count); });
  // A reply that is whole is handed on at once, without the port's quiet time.
  Link.LinkPort->SetWholeInputTest(ExamineWaiting);
  Link.TakeKeptReply = [this] { TakeKeptReply(); };
  owner_.store(std::this_thread::get_id());
  TxPacket = std::make_unique<TIrDataPacket>();
  RxPacket = std::make_unique<TIrDataPacket>();
  ControlPacket = std::make_unique<TIrControlPacket>();
  DrainInput();
  Model = static_cast<uint8_t>(Settings.OrganizerModel & 0xFF);
  return 1;
}

int16_t TIrLink::CloseLink() {
  // Nothing would tell the organiser later that the file it waits for is not coming.
  (void)AbandonAwaitedFile();
  // Settings that were never read hold start values; writing them would replace the user's.
  if (Settings.Loaded) (void)SaveSettings();
  TxPacket.reset();
  RxPacket.reset();
  ControlPacket.reset();
  Link.LinkPort.reset();
  Link.Pending.clear();
  Link.PendingStale = false;
  Link.FileAwaited = 0;
  Link.TakeKeptReply = nullptr;
  owner_.store(std::thread::id());
  return 1;
}

int16_t TIrLink::ChangePort(uint16_t com_port) {
  CloseLink();
  // Settings never read hold start values: writing them would replace the user's model
  // and remembered password.
  if (!Settings.Loaded) LoadSettings();
  Settings.ComPort = com_port;
  if (SaveSettings()) return OpenLink();
  // The file still holds the old settings: reading it back would lose the new port (and
  // any other change in memory), so the link opens on the settings in memory.
  (void)OpenPort();
  return 2;
}

void DrainInput() {
  Link.Pending.clear();
  Link.PendingStale = false;
  if (!Link.LinkPort) return;
  uint8_t discard[MaxReadLength];
  (void)Link.LinkPort->Read(discard, sizeof discard);
}

}  // namespace tidelnk
