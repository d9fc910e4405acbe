// The organiser's side of the link: answers the library's packets, serves the root folder as
// the organiser's files, and starts transfers of its own.  Single-threaded; it never blocks:
// it acts on packets and on its one deadline, and writes through the LinePort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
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

  const std::string& last_error() const { return last_error_; }
  uint8_t family() const { return family_; }

  // The plain file name inside the root that `argument` (with or without a drive prefix such
  // as "S1:") names; nullopt for an empty name, or one with "/", "..", a NUL or a leading ".".
  static std::optional<std::string> PlainName(std::string_view argument);

 private:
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
    std::optional<uint16_t> last_appended;
  };

  // Answer of a query, or nullopt with last_error_ set when the organiser answers nothing.
  using Answer = std::optional<std::vector<uint8_t>>;
  struct QueryCommand {
    std::string_view verb;
    bool takes_argument;
    Answer (Organiser::*run)(std::string_view argument);
  };
  // Name of the file to store what follows as, or nullopt (refused, last_error_ set).
  using Target = std::optional<std::string>;
  struct SendCommand {
    std::string_view verb;
    bool takes_argument;
    Target (Organiser::*run)(std::string_view argument);
  };

  void OnControl(uint8_t code, int64_t now_ns);
  void OnData(const Packet& packet, int64_t now_ns);
  void Command(const Packet& packet, int64_t now_ns);
  void Append(const Packet& packet, int64_t now_ns);

  Answer FileReceive(std::string_view argument);
  Answer FileDir(std::string_view argument);
  Answer SystemError(std::string_view argument);
  Target FileSend(std::string_view argument);
  Target DataSend(std::string_view argument);

  void SendControl(uint8_t code, int64_t now_ns);
  void SendBlock(int64_t now_ns);
  void Announce(int64_t now_ns);
  void StartReceiving(const std::string& name, int64_t now_ns);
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
};

}  // namespace tidelnk::sim
