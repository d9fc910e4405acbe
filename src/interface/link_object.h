// The link object: the one TIrComm of the library, on which every exported
// function works.  The link operations are declared here and defined with the
// subsystem that owns them (src/link, src/commands).
#pragma once

#include <cstdint>
#include <memory>

#include "link/packets.h"

namespace tidelnk {

class SerialPort;

class TIrComm {
 public:
  std::unique_ptr<TIrControlPacket> ControlPacket;  // every control packet sent; null while closed
  std::unique_ptr<TIrDataPacket> TxPacket;          // outgoing data blocks; null while closed
  std::unique_ptr<TIrDataPacket> RxPacket;          // incoming data blocks; null while closed
  uint8_t Model = 0;                                // low byte of OrganizerModel at the last OpenLink or SetModel
  uint8_t ShowProgress = 0;                         // whether ReceiveBlocks shows its dialog

  // Stores all 16 bits as OrganizerModel and the low byte in Model.  No range check.
  void SetModel(int16_t model);
  uint16_t GetModel() const { return Model; }
};

// Created at library start, freed by the unload step; null outside that span.
extern TIrComm* LinkObject;

// Library start: creates the link object.  Reads no settings and opens no port.
void StartLibrary();
// The unload step, run once whether through WEP or at unload: frees the link object.
void UnloadLibrary();

}  // namespace tidelnk
