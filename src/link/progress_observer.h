// How a transfer reports to the person following it.  The progress dialogs
// implement these observers; the link knows nothing of their controls, texts
// or views.  Opening an observer is opening its dialog: that clears the
// cancel flag it is given, and the dialog's Cancel sets it.  Destroying the
// observer hides and frees the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tidelnk {

// A file going to the organiser (shown for the whole of the send).
class SendObserver {
 public:
  virtual ~SendObserver() = default;
  // The bytes that the send will carry (the file's length less a skipped header), and the
  // bytes of the header left out before them, which the positions below count.
  virtual void SizeKnown(int64_t bytes, int64_t skipped) = 0;
  // After each try of a block: the bytes of the file read so far, and how many tries of the
  // current block have failed in a row (0 once it was accepted).
  virtual void BlockTried(int64_t position, int failed_tries) = 0;
};

// Blocks coming from the organiser, a wait for its transfer, or a wait for it to answer.
class ReceiveObserver {
 public:
  virtual ~ReceiveObserver() = default;
  virtual void Show() = 0;
  // What the dialog is up for, when it is not receiving an answer.
  virtual void WaitingForTransfer() = 0;
  virtual void Connecting() = 0;
  // The command that asks for the answer was accepted, or not.
  virtual void CommandSent(bool accepted) = 0;
  // A block was stored; `bytes` received so far in this transfer.
  virtual void BlockStored(uint16_t block, int64_t bytes) = 0;
  // The organiser sent a stored block again (`count` such repeats in this transfer).
  virtual void BlockRepeated(int count) = 0;
};

using SendObserverFactory = std::function<std::unique_ptr<SendObserver>(uint8_t& cancel_flag)>;
using ReceiveObserverFactory = std::function<std::unique_ptr<ReceiveObserver>(uint8_t& cancel_flag)>;

// Installed at library start (tests install their own).  Without one, a dialog that shows
// nothing stands in, and opening it still clears the flag.
void SetProgressDialogs(SendObserverFactory send, ReceiveObserverFactory receive);

// The transmit dialog, on the link's TxCancel; the receive dialog, on RxCancel.
std::unique_ptr<SendObserver> OpenSendProgress();
std::unique_ptr<ReceiveObserver> OpenReceiveProgress();

}  // namespace tidelnk
