// The link part of the link object: its packets, the model in force, and the
// link operations (opening and closing, the receive handler, the exchanges,
// the block sender and receiver).  The organiser commands build on it in
// src/commands; nothing here knows of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "link/packets.h"
#include "platform/file.h"

namespace tidelnk {

class SerialPort;

// What the answer to a command may be: anything, or one file image, which takes no more
// than its header says (image_bound.h).
enum class AnswerKind { Any, FileImage };
// The result of a receive whose answer is no file image where one was asked for: it began
// with no image header, or went on past the image's length, and its transfer was ended
// with CAN.
inline constexpr int16_t NotAFileImage = 4;

class TIrLink {
 public:
  TIrLink() = default;
  TIrLink(const TIrLink&) = delete;
  TIrLink& operator=(const TIrLink&) = delete;
  // Unbinds the port's receive event from this object.
  ~TIrLink();

  std::unique_ptr<TIrControlPacket> ControlPacket;  // every control packet sent; null while closed
  std::unique_ptr<TIrDataPacket> TxPacket;          // outgoing data blocks; null while closed
  std::unique_ptr<TIrDataPacket> RxPacket;          // incoming data blocks; null while closed
  uint8_t Model = 0;                                // low byte of OrganizerModel at the last OpenLink or SetModel
  uint8_t ShowProgress = 0;                         // whether ReceiveBlocks shows its dialog

  // Stores all 16 bits as OrganizerModel and the low byte in Model.  No range check.
  void SetModel(int16_t model);
  uint16_t GetModel() const { return Model; }

  // Link lifecycle (link_lifecycle.cpp) and receive handler (receive_handler.cpp).  The
  // link serves the thread that opened it: its port is a source of that thread's loop.
  // OpenLink: 1, or 0 when the port cannot be opened (the link then stays closed).
  int16_t OpenLink();
  int16_t CloseLink();
  // A new port number, as the configuration dialog chooses one: closes the link (writing
  // the settings with the old number), stores the number, writes the settings, and opens
  // the link on the new port.  The result of that open; 2 when the settings could not be
  // written (the link is then opened on the settings in memory, the new port among them).
  int16_t ChangePort(uint16_t com_port);
  bool IsOpen() const { return TxPacket != nullptr; }
  // True on the thread that opened the link, while it is open.  Safe from any thread.
  bool OnOwnerThread() const { return owner_.load() == std::this_thread::get_id(); }
  // True when the link is open and belongs to another thread.  Safe from any thread.
  bool OwnedElsewhere() const {
    const std::thread::id owner = owner_.load();
    return owner != std::thread::id() && owner != std::this_thread::get_id();
  }
  void ReceiveHandler(SerialPort& sender, uint16_t count);
  // Records the first of the packets kept behind an earlier reply, when one is whole, as
  // if it had just been read.  Every wait of the link starts with it.
  void TakeKeptReply();

  // Exchanges (exchange.cpp): 1 when the organiser answered SYN / accepted the block.
  int16_t PingOrganizer(uint32_t timeout_ms);
  int16_t SendBlock(const uint8_t* data, uint16_t block, uint16_t length);

  // Block sender (block_sender.cpp).  SendString: 1 accepted, 0 not, 3 longer than 511
  // characters.  SendFile: 1 sent, 0 failed or cancelled, 2 the file cannot be read or is
  // too large to number its blocks (nothing is sent then).
  // A command that a file follows (Last 0) and that may have been taken is never left
  // waiting for its file: SendString tells the organiser CAN when it gives such a command
  // up after it went out, and SendFile when it ends without sending the whole file.
  [[nodiscard]] int16_t SendString(const char* command, uint16_t last);
  [[nodiscard]] int16_t SendFile(const char* path, uint16_t type);
  // Tells the organiser CAN, without waiting, when it waits for the file of a command
  // accepted before (FileAwaited): before another command or a wait for a transfer, when
  // the link closes, and as a cancelled call returns.  True when it told it.
  bool AbandonAwaitedFile();

  // Block receiver (block_receiver.cpp); `file` is an open file or null when the caller
  // could not create it.  1 complete, 0 failed, abandoned or cancelled, 2 no file or a
  // write failed, 3 a command too long for a block, NotAFileImage for an answer of the
  // kind FileImage that is none (the file holds the blocks before the one that showed it).
  [[nodiscard]] int16_t ReceiveBlocks(const char* command, platform::File* file,
                                      AnswerKind kind = AnswerKind::Any);
  [[nodiscard]] int16_t WaitForTransfer(const char* path);

 private:
  // Opens the port of the settings in memory and makes the packets: as OpenLink, which
  // reads the settings first.
  int16_t OpenPort();
  // SendFile, but for the CAN that an announced file is owed when it does not go whole.
  int16_t SendFileBlocks(const char* path, uint16_t type);
  // Records the reply among `held` bytes kept from earlier reads and `n` new ones behind
  // them, and keeps what may still become a packet.
  void Record(const uint8_t* buffer, size_t held, size_t n);

  std::atomic<std::thread::id> owner_{};
};

}  // namespace tidelnk
