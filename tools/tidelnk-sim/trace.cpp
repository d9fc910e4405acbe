// Formatting and writing of the packet trace.
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidelnk::sim {

namespace {

constexpr size_t PreviewBytes = 24;
constexpr size_t HexPerLine = 16;
// What comes after this in a command is a password (the verbs "SYSTEM SEND PASSWORD " and
// "ZRSYST SEND PASSWORD "); matched loosely, so that a damaged verb still hides it.
constexpr std::string_view PasswordWord = "PASSWORD";
constexpr std::string_view PasswordMask = "********";

char Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

// Quotes and backslashes become dots too, so the closing quote is the only one inside the line's
// text. Of 30 bytes the first 24 are shown, followed by "..." after the quote.
std::string Preview(const std::vector<uint8_t>& data) {
  std::string text = "\"";
  for (size_t i = 0; i < data.size() && i < PreviewBytes; ++i) {
    const uint8_t byte = data[i];
    text += byte != '"' && byte != '\\' ? Printable(byte) : '.';
  }
  text += data.size() > PreviewBytes ? "\"..." : "\"";
  return text;
}

// The last block is shown in hex, others in decimal: block 12 gives "#12".
std::string BlockText(uint16_t block) {
  if (block == LastBlock) return "#FFFF";
  return "#" + std::to_string(block);
}

}  // namespace

// stderr is borrowed, not owned, and must stay open for the rest of the process.
Trace::~Trace() {
  if (owned_ && out_ != nullptr) std::fclose(out_);
}

// `start_ns` becomes time zero of the trace. If the file cannot be created out_ stays null, and
// the calls that write do nothing.
bool Trace::Open(const std::string& target, int64_t start_ns, std::string* error) {
  start_ns_ = start_ns;
  if (target == "-") {
    out_ = stderr;
    owned_ = false;
    return true;
  }
  out_ = std::fopen(target.c_str(), "w");
  if (out_ == nullptr) {
    if (error) *error = "cannot create trace file " + target + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

// Works on the first PASSWORD only. "SYSTEM SEND PASSWORD abc" becomes "SYSTEM SEND PASSWORD
// ********"; bytes without the word or without an argument come back unchanged, which Describe
// relies on.
std::vector<uint8_t> Trace::Masked(std::vector<uint8_t> bytes) {
  auto at = std::search(bytes.begin(), bytes.end(), PasswordWord.begin(), PasswordWord.end());
  if (at == bytes.end()) return bytes;
  at += static_cast<std::ptrdiff_t>(PasswordWord.size());
  // Skips one space; a second one already belongs to the argument and is masked with it.
  if (at != bytes.end() && *at == ' ') ++at;
  // The argument ends at the first NUL or, without one, at the end of the data. What follows the
  // NUL is kept.
  const auto end = std::find(at, bytes.end(), uint8_t{0});
  if (at == end) return bytes;  // no argument
  // One mask whatever the password's length, which would tell something of it.
  at = bytes.erase(at, end);
  // `at` is the iterator that erase returned; the older ones are no longer valid.
  bytes.insert(at, PasswordMask.begin(), PasswordMask.end());
  return bytes;
}

std::string Trace::HexDump(const std::vector<uint8_t>& data) {
  std::string text;
  for (size_t line = 0; line < data.size(); line += HexPerLine) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%04zX ", line);
    // Eleven blanks are the width of the time column and its space, so the dump lines up under the
    // packet's direction mark.
    text += std::string(11, ' ') + offset;
    std::string chars;
    // Runs the full 16 places even on a short last line, to keep the character column aligned: 18
    // bytes give a second line of 2 hex pairs and 14 blank places.
    for (size_t i = line; i < line + HexPerLine; ++i) {
      if (i < data.size()) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        text += hex;
        chars += Printable(data[i]);
      } else {
        text += "   ";
      }
    }
    text += "  " + chars + "\n";
  }
  return text;
}

std::string Trace::Describe(const Packet& packet) {
  char family[8];
  std::snprintf(family, sizeof family, "%02X", packet.family);
  // An unknown type byte tells no family.
  std::string text = packet.kind == Packet::Kind::Unknown ? "--" : family;
  switch (packet.kind) {
    case Packet::Kind::Control:
      text += " ctl " + CodeText(packet.code);
      break;
    case Packet::Kind::Unknown: {
      char type[8];
      std::snprintf(type, sizeof type, "%02X", packet.code);
      text += std::string(" unknown type ") + type;
      break;
    }
    case Packet::Kind::Data:
    case Packet::Kind::BadData: {
      // Both the length and the preview depend on this copy; the raw data must not reach the text.
      const std::vector<uint8_t> masked = Masked(packet.data);
      // The length of a password command would tell the password's.
      const bool secret = masked != packet.data;
      text += " data " + BlockText(packet.block) + " len=" + (secret ? "*" : std::to_string(packet.length));
      text += packet.kind == Packet::Kind::Data ? " ok" : std::string(" bad-") + packet.fault;
      // A packet refused for its length carries no data, so its line ends after the fault.
      if (!masked.empty()) text += " " + Preview(masked);
      break;
    }
  }
  return text;
}

void Trace::Sent(int64_t now_ns, const Packet& packet) { PacketLines(now_ns, "->", packet); }

void Trace::Received(int64_t now_ns, const Packet& packet) { PacketLines(now_ns, "<-", packet); }

// The dump is masked as well, so its offsets behind a password count the eight stars, not the
// bytes received.
void Trace::PacketLines(int64_t now_ns, std::string_view direction, const Packet& packet) {
  if (!out_) return;
  Line(now_ns, direction, Describe(packet));
  if (hex_ && !packet.data.empty()) {
    std::fputs(HexDump(Masked(packet.data)).c_str(), out_);
    std::fflush(out_);
  }
}

// Masking comes before cleaning, because Masked needs the NUL that ends the argument and cleaning
// turns it into a dot.
void Trace::Event(int64_t now_ns, std::string_view text) {
  if (!out_) return;
  // Events quote text from the line: keep the trace one readable line each, and a password
  // out of it.
  const std::vector<uint8_t> masked = Masked(std::vector<uint8_t>(text.begin(), text.end()));
  std::string clean;
  // Unlike Printable this lets bytes from 80h up through, so UTF-8 file names stay readable.
  for (uint8_t byte : masked) clean += byte < 0x20 || byte == 0x7F ? '.' : static_cast<char>(byte);
  Line(now_ns, "**", clean);
}

// Does not test out_, so callers must. 1,234,500,000 ns after the start prints as 1234.5.
void Trace::Line(int64_t now_ns, std::string_view direction, std::string_view text) {
  const double ms = static_cast<double>(now_ns - start_ns_) / 1e6;
  // The views need not end in a NUL, so their lengths are passed along.
  std::fprintf(out_, "%10.1f %.*s %.*s\n", ms, static_cast<int>(direction.size()), direction.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

}  // namespace tidelnk::sim
