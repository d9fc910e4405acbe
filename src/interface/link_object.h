// The link object: the one TIrComm of the library, on which every exported
// function works.  The link operations are declared here and defined with the
// subsystem that owns them (src/link, src/commands).
#pragma once

#include <cstdint>
#include <memory>

#include "link/packets.h"
#include "platform/file.h"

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

  // Link lifecycle and receive handler (src/link/link_lifecycle.cpp, receive_handler.cpp).
  int16_t OpenLink();
  int16_t CloseLink();
  bool IsOpen() const { return TxPacket != nullptr; }
  void ReceiveHandler(SerialPort& sender, uint16_t count);

  // Exchanges (src/link/exchange.cpp): 1 when the organiser answered SYN / accepted the block.
  int16_t PingOrganizer(uint32_t timeout_ms);
  int16_t SendBlock(const uint8_t* data, uint16_t block, uint16_t length);

  // Block sender (src/link/block_sender.cpp).
  int16_t SendString(const char* command, uint16_t last);
  int16_t SendFile(const char* path, uint16_t type);

  // Block receiver (src/link/block_receiver.cpp); `file` is an open file or null when the
  // caller could not create it.
  int16_t ReceiveBlocks(const char* command, platform::File* file);
  int16_t WaitForTransfer(const char* path);
};

// Created at library start, freed by the unload step; null outside that span.
extern TIrComm* LinkObject;

// Library start: creates the link object.  Reads no settings and opens no port.
void StartLibrary();
// The unload step, run once whether through WEP or at unload: frees the link object.
void UnloadLibrary();

}  // namespace tidelnk
