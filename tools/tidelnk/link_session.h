// One use of the link for a subcommand: open the configured port, check what
// the command needs (an organiser that answers, a chosen model), turn the
// library's result codes into exit codes and sentences, and close the link
// (which writes the settings) on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interrupt.h"
#include "tool.h"

namespace tidelnk::cli {

struct LinkNeeds {
  bool port = true;    // the port must open (false: the settings alone are wanted)
  bool answer = true;  // the organiser must answer an enquiry first
  bool model = false;  // the model must be 1 (ZR-5000) or 0 (IQ/ZQ)
};

class LinkSession {
 public:
  // Throws CommandFailure when a need is not met.
  LinkSession(const Tool& tool, LinkNeeds needs);
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // The model in force (IRGETMODEL).
  [[nodiscard]] int16_t Model() const;
  // The device for messages: --device, else what the library named, else a general term.
  [[nodiscard]] std::string Device() const;

  // What to say when a call fails, by its result; an empty text takes a general sentence.
  struct Sentences {
    std::string failed{};        // 0: refused, broken off (empty: the organiser did not answer)
    std::string file_problem{};  // 2: a local file cannot be opened or created
    std::string out_of_range{};  // 3: an argument out of range
  };
  // Returns when `result` is 1; else throws the failure it stands for: a cancel, a port
  // that went away, or the sentence for the result.
  void Expect(int16_t result, const Sentences& say) const;

  // Connects (IRCONNECT): status, and the password when the organiser is locked.
  void Connect() const;

 private:
  void Open(LinkNeeds needs);
  void Close() const;

  const Tool& tool_;
  InterruptGuard interrupts_;
  std::string device_;
};

// The name of a model for people: "zr5000 (ZR-5000 Zaurus)", "iq (IQ or ZQ with an IR port)".
[[nodiscard]] std::string ModelName(int model);
// The model number of "zr5000", "iq" or a number; nullopt for anything else.
[[nodiscard]] std::optional<int16_t> ParseModel(const std::string& text);

}  // namespace tidelnk::cli
