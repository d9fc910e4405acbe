/*
 * Splits the drive off a name and puts the two together again in the file send command.
 */
#include "organiser_names.h"

namespace tidelnk::cli {

DriveAndName SplitDrive(const std::string& text) {
  if (text.size() >= 3 && (text[0] == 'S' || text[0] == 's') && text[2] == ':') {
    // The prefix comes out with a capital "S": "s2:A.TXT" gives "S2:" and "A.TXT".
    return {"S" + text.substr(1, 2), text.substr(3)};
  }
  return {DefaultDrive, text};
}

std::string FileSendCommand(int model, const DriveAndName& target) {
  return std::string(model == 1 ? "FILE SEND 0200 " : "FILE SEND ") + target.drive + target.name;
}

}  // namespace tidelnk::cli
