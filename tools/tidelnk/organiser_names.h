// Names on the organiser carry a drive prefix: "S", the drive, ":" ("S1:" is
// the default drive).  The tool builds one command itself, the file send
// that announces a file image, in the wording of the model in force.
#pragma once

#include <string>

namespace tidelnk::cli {

inline constexpr const char* DefaultDrive = "S1:";

struct DriveAndName {
  std::string drive;  // "S1:" when the name has no drive of its own
  std::string name;
};

// "S2:MEMO.TXT" -> {"S2:", "MEMO.TXT"}; "MEMO.TXT" -> {"S1:", "MEMO.TXT"}.
[[nodiscard]] DriveAndName SplitDrive(const std::string& text);

// "FILE SEND 0200 S1:MEMO.TXT" for model 1 (ZR-5000), "FILE SEND S1:MEMO.TXT" for any other.
[[nodiscard]] std::string FileSendCommand(int model, const DriveAndName& target);

}  // namespace tidelnk::cli
