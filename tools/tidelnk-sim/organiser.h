// The organiser's side of the link: answers the library's packets, serves the root folder as
// the organiser's files, and starts transfers of its own.  Single-threaded; it never blocks:
// it acts on packets and on its one deadline, and writes through the LinePort.
//
// organiser.cpp holds the link protocol, organiser_commands.cpp the commands and the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faults.h"
#include "file_image.h"
#include "line_port.h"
#include "trace.h"
#include "wire.h"

namespace tidelnk::sim {

class Organiser {
 public:
  // `root_fd`: the open folder whose regular files are the organiser's files.
  Organiser(int root_fd, uint8_t family, LinePort& line, Faults& faults, Trace& trace);
  Organiser(const Organiser&) = delete;
  Organiser& operator=(const Organiser&) = delete;
  ~Organiser();  // removes the partial file of a transfer in progress

  void OnPacket(const Packet& packet, int64_t now_ns);
  // Acts on the deadline when it has come.
  void OnTimer(int64_t now_ns);
  std::optional<int64_t> Deadline() const { return deadline_; }

  // Control lines; each returns its one reply line ("ok ..." or "error ...").
  std::string Push(std::string_view name, int64_t now_ns);
  std::string ArmFault(const FaultRule& rule, int64_t now_ns);
  // Sets the organiser's password and locks it; the reply never carries the password.
  std::string Lock(std::string_view password, int64_t now_ns);
  // A hostile organiser's names: listed besides the root's files, and each fetched as a
  // small image under exactly that name, whatever bytes it holds (--listed-name).
  void AddListedName(std::string name) { listed_names_.push_back(std::move(name)); }
  // A file fetch that cannot be served is answered with the error text where the file image
  // would be (as some organisers answer "E02 File not found"), not with silence.
  void AnswerErrors() { answer_errors_ = true; }
  std::string Unlock(int64_t now_ns);
  std::string Status() const;
  // "ok idle" when no transfer is in progress, else "ok busy".
  std::string Activity() const;
  std::string Seed(uint32_t seed, int64_t now_ns);

  const std::string& last_error() const { return last_error_; }
  uint8_t family() const { return family_; }
  bool locked() const { return locked_; }

  // The plain file name inside the root that `argument` (with or without a drive prefix such
  // as "S1:") names; nullopt for an empty name, or one with "/", "..", a NUL or a leading ".".
  static std::optional<std::string> PlainName(std::string_view argument);
  // A plain name that can also head a file image (IsImageName): the names under which the
  // organiser's files are listed, fetched and sent.
  static std::optional<std::string> FileName(std::string_view argument);

 private:
  static constexpr int AnswerEnqTries = 5;  // covers the library's 7 s wait for the answer

  enum class State {
    Idle,
    Receiving,        // a file from the library: its blocks are appended to a temporary file
    PendingAnnounce,  // an answer is ready; its ENQ goes out shortly after the ACK has
    Announcing,       // ENQ sent, waiting for the library's SYN
    Sending,          // a block sent, waiting for the library's reply
  };

  struct Outgoing {
    std::string what;  // for the trace
    std::vector<uint8_t> bytes;
    size_t blocks = 1;
    size_t index = 0;  // the block being sent
    int enq_tries = 0;
    int max_enq_tries = 0;
    int resends = 0;
  };

  struct Incoming {
    std::string name;
    std::string temp;
    int fd = -1;
    uint64_t size = 0;
    // The block taken last, the command that announced the file included: a block is the
    // library's repeat (its ACK was lost) only with this number and these bytes.
    std::optional<std::pair<uint16_t, std::vector<uint8_t>>> last_taken;
    std::optional<ImageReader> image;  // a file image: only its content is stored
  };

  // Answer of a query, or nullopt with last_error_ set when the organiser answers nothing.
  using Answer = std::optional<std::vector<uint8_t>>;
  struct QueryCommand {
    std::string_view verb;
    bool takes_argument;
    bool served_locked;  // answered also while the organiser is locked
    Answer (Organiser::*run)(std::string_view argument);
  };
  // What follows a send command: stored under `name`, as a file image or as it comes.
  struct Target {
    std::string name;
    bool image = false;
  };
  struct SendCommand {
    std::string_view verb;
    bool takes_argument;
    std::optional<Target> (Organiser::*run)(std::string_view argument);  // nullopt: refused, last_error_ set
  };

  // ---- commands (organiser_commands.cpp) ----
  void Command(const Packet& packet, int64_t now_ns);
  Answer FileReceive(std::string_view argument);
  // The image of the file `argument` names, or nullopt with last_error_ set.
  Answer ServeFile(std::string_view argument);
  Answer FileDir(std::string_view argument);
  Answer DataReceive(std::string_view argument);
  Answer StatusAnswer(std::string_view argument);
  Answer Password(std::string_view argument);
  Answer SystemError(std::string_view argument);
  std::optional<Target> FileSend(std::string_view argument);
  std::optional<Target> DataSend(std::string_view argument);
  // The raw bytes of root/`name`, if it has at most `max_size`; else nullopt, last_error_ set.
  Answer ReadFile(const std::string& name, uint64_t max_size);

  // ---- the link (organiser.cpp) ----
  void OnControl(uint8_t code, int64_t now_ns);
  void OnData(const Packet& packet, int64_t now_ns);
  void Append(const Packet& packet, int64_t now_ns);
  // Writes bytes of the incoming file; false with errno set when they cannot be written.
  bool Store(std::span<const uint8_t> bytes);
  // Ends an incoming file that cannot be stored: deleted, the last error set, the block refused.
  void Discard(std::string why, const Packet& packet, int64_t now_ns);

  // Makes `bytes` the answer to send, in blocks of at most 512 bytes.
  void PrepareAnswer(std::string what, std::vector<uint8_t> bytes, int max_enq_tries);
  // `joined`: in the same write as the packet sent last, where that has not gone out yet.
  void SendControl(uint8_t code, int64_t now_ns, bool joined = false);
  void SendBlock(int64_t now_ns);
  void Announce(int64_t now_ns, bool joined = false);
  // Announces the answer shortly after what is going out now (the ACK of its query) has been
  // written, or in the same write with the fault enq-with-ack.
  void AnnounceSoon(int64_t now_ns);
  // CAN in place of what would have followed, abandoning what is in progress.
  void CancelByFault(const std::string& fired, int64_t now_ns);
  void StartReceiving(const Target& target, const Packet& command, int64_t now_ns);
  // Ends what is in progress; a partial incoming file is deleted, `why` goes to the trace.
  void Abandon(std::string_view why, int64_t now_ns);
  void ToIdle();
  void Fail(std::string text, int64_t now_ns);  // sets the last error and traces it
  // Answers a received block with CAN, abandoning its transfer; the same block sent again is
  // refused again.
  void Refuse(const Packet& packet, int64_t now_ns);

  int root_fd_;
  uint8_t family_;
  LinePort& line_;
  Faults& faults_;
  Trace& trace_;
  State state_ = State::Idle;
  std::optional<int64_t> deadline_;
  Outgoing out_;
  Incoming in_;
  std::optional<Packet> refused_;  // the block last answered with CAN
  std::string last_error_;
  unsigned temp_counter_ = 0;
  std::string password_;
  std::vector<std::string> listed_names_;
  bool locked_ = false;
  bool answer_errors_ = false;
};

}  // namespace tidelnk::sim
