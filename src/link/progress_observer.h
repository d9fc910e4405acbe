// How a transfer reports to the person following it.  The progress dialogs
// implement these observers; the link knows nothing of their controls, texts
// or views.  Opening an observer is opening its dialog: that clears the
// cancel flag it is given, and the dialog's Cancel sets it.  Destroying the
// observer hides and frees the dialog.
//
// The operations above the link say what their transfers carry (a title:
// the file's name and its place in a backup or a restore); a dialog reads
// the title in force when it opens.  A receive under no name is an internal
// exchange (a status, a listing, the system file) that leaves no line of its
// own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/event_loop.h"

namespace tidelnk {

// A file going to the organiser (shown for the whole of the send).
class SendObserver {
 public:
  virtual ~SendObserver() = default;
  // The bytes that the send will carry (the file's length less a skipped header), the bytes
  // of the header left out before them, which the positions below count, and the file's
  // name as it goes: the image header's, or else the local file's.
  virtual void SizeKnown(int64_t bytes, int64_t skipped, std::string_view name) = 0;
  // After each try of a block: the bytes of the file read so far, and how many tries of the
  // current block have failed in a row (0 once it was accepted).
  virtual void BlockTried(int64_t position, int failed_tries) = 0;
  // Every block was accepted.  A dialog freed without it failed or was cancelled.
  virtual void Completed() = 0;
};

// Blocks coming from the organiser, a wait for its transfer, or a wait for it to answer.
class ReceiveObserver {
 public:
  virtual ~ReceiveObserver() = default;
  virtual void Show() = 0;
  // What the dialog is up for, when it is not receiving an answer.  A wait for a transfer
  // says so again before each pass: what came of the pass before is over.
  virtual void WaitingForTransfer() = 0;
  virtual void Connecting() = 0;
  // The command that asks for the answer was accepted, or not.
  virtual void CommandSent(bool accepted) = 0;
  // A block was stored: its number, its data, and the bytes received so far in this transfer.
  virtual void BlockStored(uint16_t block, std::span<const uint8_t> data, int64_t bytes) = 0;
  // The organiser sent a stored block again (`count` such repeats in this transfer).
  virtual void BlockRepeated(int count) = 0;
  // The last block was stored.  A pass or a dialog that ends without it failed or was
  // cancelled.
  virtual void Completed() = 0;
};

// Where the file itself lies in a transfer of `whole` bytes: `length` bytes from byte
// `start`, behind a header and before any end mark.  A length of -1: not told.
struct FilePart {
  int64_t start = 0;
  int64_t length = -1;
  int64_t whole = -1;
};
// The file in a transfer, from the transfer's first block.
using FilePartReader = FilePart (*)(std::span<const uint8_t> first_block);
// For answers that begin with a file image header: the L bytes behind the header, in an
// image of the header, L bytes and the end mark.  Not told when the block holds no header.
FilePart FileInImage(std::span<const uint8_t> first_block);

enum class JobKind { Backup, Restore };

// A job whose files' bytes are known before it starts (a restore), for its share done and
// its time left.
struct JobShare {
  JobKind kind = JobKind::Restore;
  int64_t total = 0;   // the files' own bytes, all of them; 0 when not known
  int64_t before = 0;  // those of the job's files before the one under way
  platform::Tick started = 0;  // when the job began
};

// What the transfers under way carry, as the person is told.
struct TransferTitle {
  std::string name;  // empty: not named (a send is named by what it carries)
  int number = 0;    // the file's place in its job, from 1; 0 outside a job
  int count = 0;     // the files of the job; 0 when not known
  FilePartReader file_of = nullptr;  // for answers that begin with a header that gives the file's length
  JobShare job{};
};
const TransferTitle& CurrentTitle();
// Names the transfers from now on (an empty title takes the name back).
void SetTitle(TransferTitle title);

// How a job ended, for the dialogs to tell.
struct JobSummary {
  JobKind kind = JobKind::Backup;
  int done = 0;   // files whose transfer completed
  int count = 0;  // files of the job
};

// A backup or a restore of `count` files (0 until known) of `bytes` bytes in all (0 when
// not known), while it lives: its transfers are unnamed until NextFile names those that
// follow as the job's next file.  Its end is reported to the dialogs, and the title in
// force before it comes back.
class ProgressJob {
 public:
  ProgressJob(JobKind kind, int count, int64_t bytes = 0);
  ProgressJob(const ProgressJob&) = delete;
  ProgressJob& operator=(const ProgressJob&) = delete;
  ~ProgressJob();

  void SetCount(int count) { summary_.count = count; }
  // The next file, of `bytes` bytes of its own (counted towards the job's share once the
  // file after it comes).
  void NextFile(std::string name, FilePartReader file_of = nullptr, int64_t bytes = 0);
  // A complete transfer of the current file (a file fetched again counts once).
  void FileTransferred();

 private:
  TransferTitle outer_title_;
  ProgressJob* outer_job_;
  JobSummary summary_;
  JobShare share_;
  int64_t current_bytes_ = 0;  // of the file named last
  int counted_ = 0;  // the number of the file counted done last
};

// Tells `progress` that its transfer completed, and counts it for the job under way.
void Complete(SendObserver& progress);
void Complete(ReceiveObserver& progress);

// The serial port the link uses, for people: "/dev/ttyS0 (COM1)".
std::string LinkPortName();

using SendObserverFactory = std::function<std::unique_ptr<SendObserver>(uint8_t& cancel_flag)>;
using ReceiveObserverFactory = std::function<std::unique_ptr<ReceiveObserver>(uint8_t& cancel_flag)>;
using JobEndHandler = std::function<void(const JobSummary& summary)>;

// Installed at library start (tests install their own).  Without one, a dialog that shows
// nothing stands in, and opening it still clears the flag.
void SetProgressDialogs(SendObserverFactory send, ReceiveObserverFactory receive, JobEndHandler job_ended = {});

// The transmit dialog, on the link's TxCancel; the receive dialog, on RxCancel.
std::unique_ptr<SendObserver> OpenSendProgress();
std::unique_ptr<ReceiveObserver> OpenReceiveProgress();

}  // namespace tidelnk
