// The link object: the one TIrComm of the library, on which every exported
// function works.  It is the link part (src/link) with the organiser commands
// on top: one file of src/commands for each group of operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "formats/image_header.h"
#include "link/link_object.h"

namespace tidelnk {

// The work buffer of QueryToBuffer: a longer answer is cut to this many bytes.
inline constexpr size_t QueryAnswerLength = 4001;
// The listing file a backup makes in the current folder, and leaves there.
inline constexpr const char* BackupListingName = "organize.dir";

// Direction and type codes of TransferByType.
inline constexpr uint16_t DirectionSend = 1;
inline constexpr uint16_t FirstDirectionOutOfRange = 3;
inline constexpr uint16_t TypeFile = 2;
inline constexpr uint8_t FirstModelOutOfRange = 10;

// What the last Connect or Unlock came to: why it gave 0, for a caller to say so.
enum class ConnectOutcome : int16_t {
  None = 0,             // none since the library started
  In = 1,               // not locked (or its status could not be read), or unlocked
  NoAnswer = 2,         // the organiser did not answer the enquiry
  NoStatus = 3,         // it answered, but its status did not arrive
  Refused = 4,          // locked, and it refused the password
  NoReply = 5,          // locked, and its reply to the password did not arrive
  NoPassword = 6,       // locked, and the person gave an empty password
  DialogCancelled = 7,  // locked, and the person pressed Cancel in the password dialog
  NoPrompt = 8,         // locked, and no password dialog could be shown
  Cancelled = 9,        // the call was cancelled
  NoScratchFile = 10,   // no scratch file could hold an answer
};

class TIrComm : public TIrLink {
 public:
  // Commands and queries (queries.cpp).
  // CommandToFile: the answer to `command` into `path` (created, or emptied): 1 complete,
  // 0 no answer, broken off or cancelled, 2 the file cannot be created or written (nothing
  // is sent when it cannot be created), 3 a command too long for a block, NotAFileImage
  // when `kind` asks for a file image and the answer is none (link_object.h).
  [[nodiscard]] int16_t CommandToFile(const char* command, const char* path, AnswerKind kind = AnswerKind::Any);
  // The answer as text into `buffer`: the bytes before its first NUL, cut to 4001 bytes and
  // to capacity - 1, and a NUL; with n bytes read, the byte at n is NUL too when n is below
  // `capacity`.  Nothing at or beyond `capacity` is written.  The result of CommandToFile,
  // or 2 when no scratch file can be made (the buffer is then empty, nothing is sent).
  [[nodiscard]] int16_t QueryToBuffer(const char* command, char* buffer, size_t capacity);
  // The organiser's last error text: "ZRSYST ERROR" for model 1, "SYSTEM ERROR" for others.
  [[nodiscard]] int16_t QueryError(char* buffer, size_t capacity);

  // Connect and unlock (connect.cpp).
  // Connect: 0 when the organiser does not answer within 36 s (or Cancel); otherwise the
  // status query's result when it is not locked, else Unlock with the remembered password.
  [[nodiscard]] int16_t Connect();
  // Up to three tries with `password` (or the person's answer in the password dialog
  // when it is empty): 1 accepted, 0 not (refused, or no answer), 2 when the last try
  // found no scratch file for the answer.  An accepted password is copied into `password`
  // (at most capacity - 1 characters) when "Remember Password" was ticked.  Only a
  // complete answer that does not begin with "OK" is a refusal: it shows "Password was
  // not accepted." and forgets the remembered password.  The tries end when the call is
  // cancelled.
  [[nodiscard]] int16_t Unlock(char* password, size_t capacity);
  // What the last Connect or Unlock came to; of an Unlock, what its last try came to.
  ConnectOutcome LastConnectOutcome = ConnectOutcome::None;
  // The organiser's system file (S1:SYSTEM.INF) into `content`: its bytes behind the image
  // header (the whole answer when it has none), up to the first NUL.  The copy that the
  // last unlock read (before each try), else fetched now.  The result of the fetch: 1, 0
  // no answer, broken off or cancelled, 2 no scratch file.
  [[nodiscard]] int16_t SystemFile(std::string& content);
  // Forgets the kept system file: the link was opened or closed, so it may be another
  // organiser's.
  void ForgetSystemFile() { kept_system_file_.reset(); }

  // Directory, backup and restore (directory.cpp, backup.cpp, restore.cpp).
  struct Listing {
    int16_t result = 0;     // 1 written, 0 a model of no command set, 2 a local file failed
    bool complete = false;  // the organiser's answer came whole
  };
  // Lists every name that arrived into `out_path`, one a line; the organiser's answer is
  // not looked at beyond whether it came whole.
  [[nodiscard]] Listing WriteListing(const char* pattern, const char* out_path);
  [[nodiscard]] int16_t ListDirectory(const char* pattern, const char* out_path) {
    return WriteListing(pattern, out_path).result;
  }
  // Whether the organiser's answer to the last listing arrived whole and could be read
  // back: false before any, and from the start of a backup until its listing has come.
  bool LastListingComplete = false;
  // 1 when every listed file is in the backup file as a whole image; 0 when the organiser
  // does not connect, a file could not be fetched after a second try (it is left out; an
  // image headed with another name than the one asked for is a failed fetch),
  // the listing did not arrive whole, the walk was cancelled, or a local file failed.
  [[nodiscard]] int16_t BackupAll(const char* path);
  // 1 when every image of the backup file was sent and taken; 0 when it cannot be opened,
  // the organiser refused an image (the walk goes on with the next), the walk was
  // cancelled, or it meets a damaged image (the whole images before it are sent); 2 no
  // scratch file can be made or written; 3 a model of 10 or more.
  [[nodiscard]] int16_t RestoreAll(const char* path);

  // Data and file transfers (transfers.cpp).
  // The image header at the start of the local file; nullopt when it cannot be read or
  // holds none.
  [[nodiscard]] std::optional<ImageHeader> ReadFileHeader(const char* path);
  // Sends `path` (direction 1) or fetches into it (0, 2).  3 direction or model out of
  // range; 2 the local file cannot be opened (nothing is sent) or created; otherwise
  // the result of the send or the fetch.
  [[nodiscard]] int16_t TransferByType(uint16_t direction, uint16_t type, const char* path, const char* name);

 private:
  // Unlock on `password`; when it is the remembered password (opened by Connect), a
  // refusal empties it too, and an accepted password to be remembered becomes it.
  [[nodiscard]] int16_t UnlockWith(char* password, size_t capacity, bool remembered);
  // Fetches the system file and keeps its content when it came whole; the fetch's result.
  [[nodiscard]] int16_t FetchSystemFile();

  std::optional<std::string> kept_system_file_;
};

// Created at library start, freed by the unload step; null outside that span.
extern TIrComm* LinkObject;

}  // namespace tidelnk
