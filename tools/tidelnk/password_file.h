// The password of `password --file`: its text is kept in memory that is locked
// (never swapped out) and left out of core dumps, and wiped when it goes; from
// the moment it is read the process is not dumpable, so no core file and no
// debugger of the same user reads it.
#pragma once

#include <string>

namespace tidelnk::cli {

// Makes the process not dumpable for the rest of its run: no core file is written and no
// debugger or /proc reader of the same user sees its memory.  For a run that may hold a
// password (read from a file, typed, or the remembered one opened for a connect); what was
// once in memory may linger, so it is not undone.
void KeepSecretsOutOfDumps();

class PasswordFile {
 public:
  // The first line of `file` ("-": stdin), or an empty text for the library's password
  // dialog to fill when `file` is empty.  Throws CommandFailure when the file cannot be read
  // or its first line is empty or too long.
  explicit PasswordFile(const std::string& file);
  ~PasswordFile();
  PasswordFile(const PasswordFile&) = delete;
  PasswordFile& operator=(const PasswordFile&) = delete;

  // The password, NUL-terminated, with room behind it for what IRPASSWORD writes back.
  char* text() const { return password_; }

 private:
  void ReadFirstLine(const std::string& file);

  char* password_ = nullptr;
};

}  // namespace tidelnk::cli
