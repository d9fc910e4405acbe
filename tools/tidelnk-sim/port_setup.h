// Opening the organiser's end of the line: a pseudo-terminal that the sim creates, or a real
// serial port.
#pragma once

#include <string>

namespace tidelnk::sim {

struct OpenedPort {
  int fd = -1;          // non-blocking; the sim reads and writes the line here
  int slave_fd = -1;    // pty only: the sim's own hold on the slave side
  int watch_fd = -1;    // pty only: inotify on the slave, for its opens and closes
  std::string path;     // the path the library opens
  int other_opens = 0;  // pty only: slave descriptors open outside the sim, as far as seen
};

// Creates a pty in raw mode and keeps a slave descriptor open, so that the library closing and
// reopening the slave never hangs up the master.  False with `error` set on failure.
bool OpenPty(OpenedPort& port, std::string* error);

// Opens a real port raw, 8 data bits, odd parity, 1 stop bit, at `rate` baud.
bool OpenDevice(const std::string& path, unsigned rate, OpenedPort& port, std::string* error);

// Reads the slave's open and close events.  A library that opens the port takes it for
// exclusive use; the sim's own hold would keep that mark after the library closes, and refuse
// its next open, so the mark is lifted at each close.  Bytes still waiting for a reader when
// the last outside descriptor closes are thrown away, as a real port would when it is closed.
void HandleSlaveEvents(OpenedPort& port);

// Makes `link` a symbolic link to `target`, replacing an existing symbolic link (anything else
// at that path is left alone and reported).
bool MakeLink(const std::string& link, const std::string& target, std::string* error);
// Removes `link` if it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);

void ClosePort(OpenedPort& port);

}  // namespace tidelnk::sim
