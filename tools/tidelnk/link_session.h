// One use of the link for a subcommand: open the configured port, check what
// the command needs (a chosen model), turn the library's result codes into
// exit codes and sentences, and close the link (which writes the settings) on
// every path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "configured_device.h"
#include "formats/command_words.h"
#include "signals.h"
#include "tool.h"

namespace tidelnk::cli {

struct LinkNeeds {
  bool port = true;    // the port must open (false: the settings alone are wanted)
  bool model = false;  // the model must be 1 (ZR-5000) or 0 (IQ/ZQ)
};

class LinkSession {
 public:
  // Throws CommandFailure when a need is not met.
  LinkSession(const Tool& tool, LinkNeeds needs);
  // Closes the link unless SaveSettings() did; a settings file that cannot be written is
  // then warned of.
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  // The model in force (IRGETMODEL), and the command set it speaks.
  [[nodiscard]] int16_t Model() const;
  [[nodiscard]] CommandSet ModelCommandSet() const;
  // The device for messages: --device, else the one the configured port opens.
  [[nodiscard]] std::string Device() const;

  // Makes `call`, a call of the library that talks to the organiser, unless a signal came
  // before it: the command then ends as a cancel does, and the call is not made.
  template <typename Call>
  int16_t Talk(Call&& call) const {
    StopIfSignalled();
    const LibraryCallScope running;
    return call();
  }

  // What to say when a call fails, by its result; an empty text takes a general sentence.
  struct Sentences {
    std::string failed{};        // 0: refused, broken off (not said when nothing came back)
    std::string file_problem{};  // 2: a local file cannot be opened or created
    std::string out_of_range{};  // 3: an argument out of range
    // The files the call writes, as {path, what to call it}: when one cannot grow (a full
    // disk, the file-size limit), that is the reason given.
    std::vector<std::pair<std::string, std::string>> written{};
    // A result of 0 is the organiser's refusal only when it sent more bytes than this
    // count of BytesFromOrganiser() since the link was opened (the count when the call
    // began); else it did not answer.
    uint64_t answered_beyond = 0;
  };
  // Returns when `result` is 1 and no cancel reached the call; else throws the failure it
  // stands for: a signal or a Cancel, a port that went away, a local file that cannot be
  // written, an organiser that does not answer, or the sentence for the result.  The work
  // of a call that no cancel reached was done: a signal that came after it is met at the
  // tool's next look, before the next call, file or commit.
  void Expect(int16_t result, const Sentences& say) const;
  // The part of Expect that holds whatever the result: throws for a signal or a Cancel and
  // for a port that went away.
  void ExpectNotCancelled() const;
  // Throws when one of `written` (or the scratch folder) cannot grow.
  void ExpectRoomFor(const std::vector<std::pair<std::string, std::string>>& written) const;
  // Whether anything came from the organiser since the link was opened, and how much.
  [[nodiscard]] bool OrganiserAnswered() const;
  [[nodiscard]] uint64_t BytesFromOrganiser() const;
  // Throws the failure of an organiser that does not answer.
  [[noreturn]] void NoAnswer() const;

  // The organiser's text of its last error (IRERROR), without the line ends behind it;
  // empty when it gave none.
  [[nodiscard]] std::string LastOrganiserError() const;

  // Connects (IRCONNECT): status, and the password when the organiser is locked.
  void Connect() const;
  // Unlocks the organiser with `password` (IRPASSWORD; an empty text: the prompt asks).
  void Unlock(char* password) const;
  // Throws for a cancel or a port that went away, and what IRCONNECTOUTCOME says the last
  // connect or unlock came to, unless it let the link in.  `unlocking`: it was IRPASSWORD,
  // not IRCONNECT.
  void ExpectConnected(bool unlocking = false) const;
  // Closes the link, which writes the settings; throws CommandFailure (local file) with the
  // library's reason when the settings file cannot be written.
  void SaveSettings();

 private:
  void Open(LinkNeeds needs);
  void Close();

  const Tool& tool_;
  std::string device_;
  bool open_ = false;
};

// While it lives, the progress of the library's transfers names the file `name` and its place
// in a run of `count` files, [number/count] (IRSETPROGRESS); a run of one names the file
// alone.  The name is taken back when it goes.
class ProgressTitle {
 public:
  ProgressTitle(size_t number, size_t count, const std::string& name);
  ~ProgressTitle();
  ProgressTitle(const ProgressTitle&) = delete;
  ProgressTitle& operator=(const ProgressTitle&) = delete;
};

// The name of a model for people: "zr5000 (ZR-5000 Zaurus)", "iq (IQ or ZQ with an IR port)",
// "no model chosen".
[[nodiscard]] std::string ModelName(int model);
// The model number of "zr5000" (1), "iq" (0), "1" or "0"; nullopt for anything else.
[[nodiscard]] std::optional<int16_t> ParseModel(const std::string& text);
// The same, or throws CommandFailure (usage) for anything else.
[[nodiscard]] int16_t ModelArgument(const std::string& text);
// How to choose a model, for a sentence: "choose it with `tidelnk config --model ...`".
inline constexpr const char* ModelHint =
    "choose it with `tidelnk config --model zr5000` (ZR-5000 Zaurus) or `tidelnk config --model iq` (IQ and ZQ "
    "models)";
// Throws CommandFailure (local file) when `model`, the model read, is none of the two
// because the settings file cannot be read.
void ExpectReadableSettings(int model);

// Why the settings file cannot be read or written, as the library said (IRSETTINGSERROR)
// or as the tool finds when it looks at the file itself (IRSETTINGSPATH): empty when
// nothing is wrong.  `reading`: ask about reading it, else writing it.
[[nodiscard]] std::string SettingsProblem(bool reading);

}  // namespace tidelnk::cli
