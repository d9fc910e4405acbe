// tidelnk-sim end to end: the program is started with a temporary root and spoken to over its
// pty from the library's side, with the library's own packet codec.
// One file, longer than most, because every case shares the started program and its pty.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/packets.h"
#include "support/file_image.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tidelnk::test::ImageOf;

constexpr auto HangGuard = 5000ms;  // hang guard for anything the sim should do at once

Bytes Random(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

Bytes Command(std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}


// What the library's sender sends of an image: what follows the first blank among its first
// 16 bytes, or all of it when there is none.
Bytes AsSent(const Bytes& image) {
  const auto end = image.begin() + static_cast<long>(std::min<size_t>(16, image.size()));
  const auto blank = std::find(image.begin(), end, ' ');
  return blank == end ? image : Bytes(blank + 1, image.end());
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string String(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(no answer)");
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A trace line is "  12.3 <- text": seconds with one decimal, then "<-" or "->" for a packet
// or "**" for an event.  Gives the mark and the text, or nothing for any other line.
std::optional<std::pair<std::string, std::string>> SplitTraceLine(const std::string& line) {
  const auto digit = [&](size_t at) { return at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); };
  size_t at = line.find_first_not_of(' ');
  if (at == std::string::npos || !digit(at)) return std::nullopt;
  while (digit(at)) ++at;
  if (line.compare(at, 1, ".") != 0 || !digit(at + 1)) return std::nullopt;
  at += 2;
  if (line.size() < at + 4 || line[at] != ' ' || line[at + 3] != ' ') return std::nullopt;
  std::string mark = line.substr(at + 1, 2);
  if (mark != "<-" && mark != "->" && mark != "**") return std::nullopt;
  return std::pair{mark, line.substr(at + 4)};
}

// The sim as a child process on a fresh folder: the sim's root is its "root" below, and "{dir}"
// at the start of an argument stands for the folder.
class Sim {
 public:
  explicit Sim(std::vector<std::string> extra, bool unpaced = true)
      : process_(TIDELNK_SIM_PATH, root(), Args(std::move(extra), unpaced), /*require_device=*/false) {}

  fs::path root() const { return folder_.path() / "root"; }
  fs::path dir() const { return folder_.path(); }
  const std::string& path() const { return process_.device(); }

  std::string Control(const std::string& line) { return process_.Control(line); }
  void CloseStdin() { process_.CloseStdin(); }
  void Signal(int signal) { process_.Signal(signal); }
  // The exit status after the sim stops by itself; -1 when it does not within the hang guard.
  int Wait() { return process_.Wait(static_cast<int>(HangGuard.count())); }

 private:
  std::vector<std::string> Args(std::vector<std::string> extra, bool unpaced) const {
    std::vector<std::string> args;
    if (unpaced) args.push_back("--unpaced");
    for (auto& arg : extra) args.push_back(arg.starts_with("{dir}") ? dir().string() + arg.substr(5) : arg);
    return args;
  }

  tidelnk::test::TempFolder folder_{"tidelnk-sim-test-"};  // made before the sim, removed after it
  tidelnk::test::SimProcess process_;
};

// A packet as the library's codec finds it.
struct Got {
  uint8_t reply = tidelnk::ReplyNone;  // control code or ReplyData; ReplyTimeout when nothing came
  uint16_t family = 0;
  uint16_t block = 0;
  bool checksum_ok = false;
  Bytes data;
};

// The library's side of the line: opens the pty raw and speaks with the library's codec.
class Library {
 public:
  explicit Library(const std::string& path) { Open(path); }
  // Speaks on a descriptor the test opened itself (the master of a pty it made).
  explicit Library(int fd) : fd_(fd) {}
  ~Library() { Close(); }

  void Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd_, 0) << path;
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd_, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0);
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  uint16_t family = tidelnk::Family80;  // of the packets sent

  void Control(uint8_t code) {
    tidelnk::TIrControlPacket packet;
    packet.Fill(code, family);
    Write(packet.Bytes());
  }
  void Data(uint16_t block, const Bytes& data, bool corrupt = false) {
    tidelnk::TIrDataPacket packet;
    packet.BuildDataPacket(data.data(), static_cast<uint16_t>(data.size()), block, family);
    Write(packet.HeaderAndData());
    auto checksum = packet.Checksum();
    Bytes sum(checksum.begin(), checksum.end());
    if (corrupt) sum[0] ^= 0xFF;
    Write(sum);
  }

  // The next packet within `wait`.
  Got Next(std::chrono::milliseconds wait = HangGuard) {
    const auto end = Clock::now() + wait;
    for (;;) {
      if (auto got = Parse()) return *got;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd pfd{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return Timeout();
      ReadSome();
    }
  }

  // Reads until what has come ends with `tail` (true) or `wait` passes (false).
  bool ReadUntilEndsWith(const Bytes& tail, std::chrono::milliseconds wait = HangGuard) {
    const auto end = Clock::now() + wait;
    for (;;) {
      if (raw_.size() >= tail.size() && std::equal(tail.begin(), tail.end(), raw_.end() - static_cast<long>(tail.size()))) {
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      pollfd pfd{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
      ReadSome();
    }
  }

  // Sends a query as the last block and collects its answer; nullopt when none comes.
  std::optional<Bytes> Query(std::string_view text) {
    if (!SendCommand(text, tidelnk::LastBlock)) return std::nullopt;
    return ReceiveAnswer();
  }

  // Sends a command as one block and expects its ACK.
  ::testing::AssertionResult SendCommand(std::string_view text, uint16_t block) {
    Data(block, Command(text));
    return Expect(tidelnk::ACK, "ACK of " + std::string(text));
  }
  ::testing::AssertionResult Expect(uint8_t code, const std::string& what) {
    const Got got = Next();
    if (got.reply == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": got " << tidelnk::CodeName(got.reply);
  }
  // ENQ until SYN, as the library pings.
  ::testing::AssertionResult Ping() {
    Control(tidelnk::ENQ);
    return Expect(tidelnk::SYN, "SYN to ENQ");
  }

  // A file after its command, in blocks numbered 1, 2, ..., the last FFFFh.
  ::testing::AssertionResult SendFile(const Bytes& file) {
    if (auto ok = Ping(); !ok) return ok;
    size_t offset = 0;
    uint16_t block = 1;
    do {
      const size_t n = std::min<size_t>(512, file.size() - offset);
      const Bytes piece(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + n));
      offset += n;
      Data(n < 512 ? tidelnk::LastBlock : block, piece);
      if (auto ok = Expect(tidelnk::ACK, "ACK of block " + std::to_string(block)); !ok) return ok;
      ++block;
      if (n < 512) break;
    } while (true);
    return ::testing::AssertionSuccess();
  }

  // The answer that the organiser announces: ENQ, SYN, blocks each acknowledged, up to FFFFh.
  std::optional<Bytes> ReceiveAnswer(std::vector<uint16_t>* blocks = nullptr) {
    if (Next().reply != tidelnk::ENQ) return std::nullopt;
    Control(tidelnk::SYN);
    Bytes answer;
    for (;;) {
      const Got got = Next();
      if (got.reply != tidelnk::ReplyData || !got.checksum_ok) return std::nullopt;
      if (blocks) blocks->push_back(got.block);
      answer.insert(answer.end(), got.data.begin(), got.data.end());
      Control(tidelnk::ACK);
      if (got.block == tidelnk::LastBlock) return answer;
    }
  }

  const Bytes& raw() const { return raw_; }
  size_t reads() const { return reads_; }  // reads that brought bytes

 private:
  void ReadSome() {
    uint8_t buffer[1024];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.insert(pending_.end(), buffer, buffer + n);
      raw_.insert(raw_.end(), buffer, buffer + n);
      ++reads_;
    }
  }

  static Got Timeout() {
    Got got;
    got.reply = tidelnk::ReplyTimeout;
    return got;
  }

  void Write(std::span<const uint8_t> bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The first whole packet in what has arrived, by the library's rule for finding packets.
  std::optional<Got> Parse() {
    for (;;) {
      if (pending_.size() < 3) return std::nullopt;
      uint16_t family = 0;
      tidelnk::TIrDataPacket rx;
      const auto count = static_cast<uint16_t>(std::min<size_t>(pending_.size(), 4096));
      const tidelnk::ScanResult scan = tidelnk::ClassifyRead(pending_.data(), count, family, rx);
      if (scan.outcome == tidelnk::ReplyNone) {
        pending_.erase(pending_.begin(), pending_.end() - 2);
        return std::nullopt;
      }
      if (scan.incomplete) return std::nullopt;
      Got got;
      got.reply = scan.outcome;
      got.family = family;
      size_t end = scan.start + 2;
      if (scan.outcome == tidelnk::ReplyData) {
        got.block = rx.GetBlockNumber();
        got.checksum_ok = rx.ChecksumOk();
        got.data.assign(rx.Data().begin(), rx.Data().end());
        end = scan.start + 12 + rx.GetDataLength();
      } else if (scan.outcome == tidelnk::ReplyUnknown) {
        end = scan.start + 1;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end));
      if (scan.outcome != tidelnk::ReplyUnknown) return got;
    }
  }

  int fd_ = -1;
  Bytes pending_;
  Bytes raw_;
  size_t reads_ = 0;
};

size_t FileCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(Sim, AnswersEnqWithSynInTheFamilyOfTheEnq) {
  Sim sim({});
  ASSERT_FALSE(sim.path().empty());
  Library library(sim.path());
  for (uint16_t family : {tidelnk::Family90, tidelnk::Family80, tidelnk::Family90}) {
    library.family = family;
    library.Control(tidelnk::ENQ);
    const Got got = library.Next();
    EXPECT_EQ(got.reply, tidelnk::SYN);
    EXPECT_EQ(got.family, family);
  }
}

struct SendCase {
  const char* command;
  const char* stored_as;
  size_t size;
  bool image;  // a file image follows the command, as the library's sender sends it
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.command; }

class SimSend : public ::testing::TestWithParam<SendCase> {};

// A command numbered 1, then the file in blocks: stored byte-exact under its name (a file
// image as its content), and nothing else is left in the root.
TEST_P(SimSend, StoresTheFileThatFollowsTheCommand) {
  const SendCase& c = GetParam();
  Sim sim({});
  Library library(sim.path());
  const Bytes file = Random(c.size, static_cast<unsigned>(c.size) + 7);
  ASSERT_TRUE(library.Ping());
  ASSERT_TRUE(library.SendCommand(c.command, 1));
  ASSERT_TRUE(library.SendFile(c.image ? AsSent(ImageOf(c.stored_as, file)) : file));
  // The file appears when the last block has been taken; the ACK went out after that.
  EXPECT_EQ(ReadFile(sim.root() / c.stored_as), file);
  EXPECT_EQ(FileCount(sim.root()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Commands, SimSend,
                         ::testing::Values(SendCase{"FILE SEND S1:X", "X", 1000, true},
                                           SendCase{"FILE SEND 0200 S2:MEMO.DAT", "MEMO.DAT", 1024, true},
                                           SendCase{"FILE SEND NOPREFIX", "NOPREFIX", 0, true},
                                           // the whole image arrives, name included
                                           SendCase{"FILE SEND 0200 S1:NINETEEN_CHARS.XYZ", "NINETEEN_CHARS.XYZ", 70000, true},
                                           SendCase{"FILE SEND S1:SIXTEEN_CHARS.XY", "SIXTEEN_CHARS.XY", 509, true},
                                           SendCase{"DATA SEND", "DATA.BOX", 300, false},
                                           SendCase{"ZRDA SEND", "DATA.BOX", 512, false},
                                           SendCase{"SOMETHING ELSE", "UNNAMED.BIN", 20, false}),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                           std::string name = std::to_string(info.index) + "_";
                           for (char c : std::string(info.param.stored_as)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// What does not parse as an image is refused with CAN, at the block that shows it, and not
// stored; the error text says why.
TEST(Sim, FileSendRefusesWhatIsNotAFileImage) {
  Sim sim({});
  Library library(sim.path());
  struct Case {
    const char* what;
    std::vector<Bytes> blocks;  // the last one goes as FFFFh
    size_t refused;             // index of the block answered with CAN
    const char* error;
  };
  const Case cases[] = {
      {"bad digits", {Text("0Z0000abc\x1A")}, 0, "not a file image: no length digits (BAD)"},
      {"too short", {Text("100000short\x1A")}, 0, "not a file image: it ends after 6 of its 16 bytes (BAD)"},
      {"too long", {Text("030000abc\x1A" "and more")}, 0, "not a file image: 9 bytes behind its 3 bytes (BAD)"},
      {"no header at all", {Random(512, 1), Random(512, 2)}, 0, "not a file image: no length digits (BAD)"},
      // 600 bytes, the last of them in block 2, then more than the one byte behind them
      {"too long, seen before the last block", {Text("580200"), Bytes(600, 'c'), Text("\x1A"), Bytes(600, 'x')}, 1,
       "not a file image: 418 bytes behind its 600 bytes (BAD)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(library.SendCommand("FILE SEND S1:BAD", 1));
    Bytes all;
    for (const auto& block : c.blocks) all.insert(all.end(), block.begin(), block.end());
    // In blocks of 512 as the library sends them.
    size_t sent = 0;
    for (size_t offset = 0, index = 0; offset < all.size() || index == 0; offset += 512, ++index) {
      const size_t n = std::min<size_t>(512, all.size() - offset);
      library.Data(offset + n >= all.size() ? tidelnk::LastBlock : static_cast<uint16_t>(index + 1),
                   Bytes(all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + n)));
      const Got reply = library.Next();
      ++sent;
      if (reply.reply == tidelnk::CAN) break;
      ASSERT_EQ(reply.reply, tidelnk::ACK);
    }
    EXPECT_EQ(sent, c.refused + 1);
    EXPECT_EQ(String(library.Query("SYSTEM ERROR")), c.error);
    EXPECT_EQ(FileCount(sim.root()), 0u);
  }
}

TEST(Sim, BlockSentAgainIsAppendedOnceAndCanAbandonsThePartialFile) {
  Sim sim({});
  Library library(sim.path());
  const Bytes a(512, 'a');
  const Bytes b(100, 'b');
  ASSERT_TRUE(library.SendCommand("DATA SEND", 1));
  ASSERT_TRUE(library.Ping());
  library.Data(1, a);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "block 1"));
  library.Data(1, a);  // as after a lost ACK
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "block 1 again"));
  library.Data(2, b, /*corrupt=*/true);
  ASSERT_TRUE(library.Expect(tidelnk::NAK, "damaged block 2"));
  library.Data(tidelnk::LastBlock, b);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "last block"));
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(ReadFile(sim.root() / "DATA.BOX"), expected);

  const Bytes image = AsSent(ImageOf("PARTIAL", Random(2000, 5)));
  ASSERT_TRUE(library.SendCommand("FILE SEND S1:PARTIAL", 1));
  library.Data(1, Bytes(image.begin(), image.begin() + 512));
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "block 1"));
  library.Control(tidelnk::CAN);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "ACK of CAN"));
  EXPECT_EQ(FileCount(sim.root()), 1u);  // DATA.BOX only: no partial or temporary file
  // Idle again: the next block is a command.
  EXPECT_EQ(String(library.Query("FILE DIR S1:")), std::string("DATA.BOX\0\x1A", 10));
}

// Answers in both wordings are file images, numbered 1, 2, ..., FFFFh; one block FFFFh when
// the image fits.
TEST(Sim, FileReceiveAnswersWithTheFileImageAsNumberedBlocks) {
  Sim sim({});
  Library library(sim.path());
  struct Case {
    std::string name;
    size_t size;
    std::vector<uint16_t> blocks;
  };
  const std::vector<Case> cases = {
      {"EMPTY", 0, {0xFFFF}},
      {"FITS.TXT", 100, {0xFFFF}},
      {"A", 503, {0xFFFF}},             // "A 000000", 503 bytes and 1Ah: 512, still one block
      {"B", 504, {1, 0xFFFF}},          // 513
      {"THREE", 1300, {1, 2, 0xFFFF}},
      {"NINETEEN_CHARS.XYZ", 70000, {}},  // over 64 KiB, with a name of 19 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Random(c.size, static_cast<unsigned>(c.size));
    WriteFile(sim.root() / c.name, file);
    const std::string command = c.size % 2 ? "FILE RECEIVE 0200 S1:" + c.name : "FILE RECEIVE S1:" + c.name;
    ASSERT_TRUE(library.Ping());
    ASSERT_TRUE(library.SendCommand(command, tidelnk::LastBlock));
    std::vector<uint16_t> blocks;
    auto answer = library.ReceiveAnswer(&blocks);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ImageOf(c.name, file));
    if (!c.blocks.empty()) {
      EXPECT_EQ(blocks, c.blocks);
    } else {
      EXPECT_EQ(blocks.size(), (ImageOf(c.name, file).size() + 511) / 512);
    }
  }
}

// Each query of the ZR-5000 set answers as its IQ/ZQ twin does.
TEST(Sim, QueriesOfBothCommandSetsAnswerAlike) {
  Sim sim({});
  Library library(sim.path());
  const Bytes memo = Text("Shopping:\r\nbread\r\n");
  const Bytes index = Text("0001 000000 0042\r\n");
  WriteFile(sim.root() / "MEMO.TXT", memo);
  WriteFile(sim.root() / "MEMO.IDX", index);
  struct Case {
    const char* zr;
    const char* iq;
    std::string answer;
  };
  const Bytes memo_image = ImageOf("MEMO.TXT", memo);
  const Case cases[] = {
      {"FILE RECEIVE 0200 S1:MEMO.TXT", "FILE RECEIVE S1:MEMO.TXT", std::string(memo_image.begin(), memo_image.end())},
      {"FILE DIR 0200 S1:", "FILE DIR S1:", std::string("MEMO.IDX\0MEMO.TXT\0\x1A", 19)},
      {"ZRDA RECEIVE MEMO.IDX", "DATA RECEIVE MEMO.IDX", "0001 000000 0042\r\n"},  // raw bytes, no image
      {"ZRSYST RECEIVE STATUS S1:", "SYSTEM RECEIVE STATUS S1:", "00\r"},
      {"ZRSYST SEND PASSWORD nothing", "SYSTEM SEND PASSWORD nothing", "NG\r"},  // no password is set
      {"ZRSYST ERROR", "SYSTEM ERROR", "password not accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(library.Query(c.zr)), c.answer) << c.zr;
    EXPECT_EQ(String(library.Query(c.iq)), c.answer) << c.iq;
  }
  // A missing name for data: the ACK and no answer, as for a file.
  for (const char* missing : {"DATA RECEIVE NOPE.IDX", "ZRDA RECEIVE NOPE.IDX"}) {
    ASSERT_TRUE(library.SendCommand(missing, tidelnk::LastBlock));
    EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout) << missing;
    EXPECT_EQ(String(library.Query("ZRSYST ERROR")), "no such file NOPE.IDX");
  }
}

TEST(Sim, DirectoryListsFetchableFilesSortedAndErrorTextTellsWhatFailed) {
  Sim sim({});
  Library library(sim.path());
  for (const char* name : {"b.txt", "A", "Z1", "NINETEEN_CHARS.XYZA"}) WriteFile(sim.root() / name, {1});
  // Names that could not be fetched, or not head an image, are not listed.
  for (const char* name : {".hidden", "x..y", "A B", "TWENTY_CHARACTERS.XY"}) WriteFile(sim.root() / name, {1});
  fs::create_directories(sim.root() / "SUB");
  fs::create_symlink("/etc/passwd", sim.root() / "LINK");

  EXPECT_EQ(String(library.Query("FILE DIR 0200 S1:")), std::string("A\0NINETEEN_CHARS.XYZA\0Z1\0b.txt\0\x1A", 32));
  EXPECT_EQ(String(library.Query("SYSTEM ERROR")), "");

  // A file that is not there, a link out of the root, a name too long for an image: the ACK,
  // and no answer at all.
  for (const char* missing : {"FILE RECEIVE S1:NOPE", "FILE RECEIVE S1:LINK", "FILE RECEIVE S1:TWENTY_CHARACTERS.XY"}) {
    ASSERT_TRUE(library.SendCommand(missing, tidelnk::LastBlock));
    EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout) << missing;
  }
  EXPECT_EQ(String(library.Query("ZRSYST ERROR")), "bad file name S1:TWENTY_CHARACTERS.XY");

  ASSERT_TRUE(library.SendCommand("WHAT IS THIS", tidelnk::LastBlock));
  EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout);
  EXPECT_EQ(String(library.Query("SYSTEM ERROR")), "unknown command WHAT IS THIS");
}

TEST(Sim, AnswerErrorsPutsTheErrorTextWhereTheImageWouldBe) {
  Sim sim({"--answer-errors"});
  Library library(sim.path());
  WriteFile(sim.root() / "MEMO.TXT", Text("memo"));
  const Bytes image = ImageOf("MEMO.TXT", Text("memo"));
  EXPECT_EQ(String(library.Query("FILE RECEIVE S1:MEMO.TXT")), std::string(image.begin(), image.end()));
  for (const auto& [command, error] : {std::pair{"FILE RECEIVE S1:GONE.TXT", "no such file GONE.TXT"},
                                       std::pair{"FILE RECEIVE 0200 S1:A B", "bad file name S1:A B"}}) {
    EXPECT_EQ(String(library.Query(command)), std::string(error) + "\r") << command;
    EXPECT_EQ(String(library.Query("SYSTEM ERROR")), error) << "the error command says the same";
  }
  // Other queries keep their silence.
  ASSERT_TRUE(library.SendCommand("DATA RECEIVE GONE.IDX", tidelnk::LastBlock));
  EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout);
}

TEST(Sim, DirectoryPatternFiltersNamesInEitherCase) {
  Sim sim({});
  Library library(sim.path());
  for (const char* name : {"MEMO.TXT", "MEMO.IDX", "memo.box", "SCHEDULE.TXT", "NODOT"}) {
    WriteFile(sim.root() / name, {2});
  }
  struct Case {
    const char* command;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"FILE DIR S1:", {"MEMO.IDX", "MEMO.TXT", "NODOT", "SCHEDULE.TXT", "memo.box"}},
      {"FILE DIR 0200 S1:*", {"MEMO.IDX", "MEMO.TXT", "NODOT", "SCHEDULE.TXT", "memo.box"}},
      {"FILE DIR S1:*.TXT", {"MEMO.TXT", "SCHEDULE.TXT"}},
      {"FILE DIR 0200 S1:memo.*", {"MEMO.IDX", "MEMO.TXT", "memo.box"}},
      {"FILE DIR S2:?ODOT", {"NODOT"}},
      {"FILE DIR S1:*.B?X", {"memo.box"}},
      {"FILE DIR S1:*.*", {"MEMO.IDX", "MEMO.TXT", "SCHEDULE.TXT", "memo.box"}},
      {"FILE DIR S1:X*", {}},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (const auto& name : c.names) expected += name + '\0';
    expected += '\x1A';
    EXPECT_EQ(String(library.Query(c.command)), expected) << c.command;
  }
}

// Locked: the status says so, and only the status, the system file, the password and the
// error text are served.  The password never shows in the trace, also not in its hex dump.
TEST(Sim, LockedOrganiserServesOnlyWhatUnlockingNeeds) {
  const std::string password = "Tide Pass 7";
  tidelnk::test::TempFolder secrets("tidelnk-sim-password-");
  {
    std::ofstream(secrets.path() / "password") << password << "\nsecond line\n";
  }
  Sim sim({"--password-file", (secrets.path() / "password").string(), "--trace", "{dir}/trace.txt", "--trace-hex"});
  Library library(sim.path());
  WriteFile(sim.root() / "MEMO.TXT", Text("memo"));
  EXPECT_EQ(sim.Control("status"), "ok locked");
  EXPECT_EQ(String(library.Query("SYSTEM RECEIVE STATUS S1:")), "01\r");

  for (const char* refused : {"FILE DIR S1:", "FILE RECEIVE S1:MEMO.TXT", "DATA RECEIVE MEMO.TXT"}) {
    ASSERT_TRUE(library.SendCommand(refused, tidelnk::LastBlock));
    EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout) << refused;
  }
  for (const char* refused : {"FILE SEND S1:NEW", "DATA SEND", "ZRDA SEND"}) {
    library.Data(1, Command(refused));
    EXPECT_TRUE(library.Expect(tidelnk::CAN, refused));
  }
  EXPECT_EQ(String(library.Query("ZRSYST ERROR")), "organiser is locked");
  // The system file: a built-in one with a model and a version, as the root has none; it is
  // not listed.
  EXPECT_EQ(String(library.Query("FILE RECEIVE 0200 S1:SYSTEM.INF")),
            "SYSTEM.INF 210000MODEL=TIDELNK-SIM\r\nVERSION=1.00\r\n\x1A");

  EXPECT_EQ(String(library.Query("ZRSYST SEND PASSWORD wrong guess")), "NG\r");
  EXPECT_EQ(String(library.Query("ZRSYST RECEIVE STATUS S1:")), "01\r");
  EXPECT_EQ(String(library.Query("SYSTEM SEND PASSWORD " + password)), "OK\r");
  EXPECT_EQ(String(library.Query("SYSTEM RECEIVE STATUS S1:")), "00\r");
  EXPECT_EQ(sim.Control("status"), "ok unlocked");
  EXPECT_EQ(String(library.Query("FILE DIR S1:")), std::string("MEMO.TXT\0\x1A", 10));

  // The control lines: a new password locks again, unlock opens without one.
  EXPECT_EQ(sim.Control("lock other secret"), "ok locked");
  EXPECT_EQ(String(library.Query("SYSTEM RECEIVE STATUS S1:")), "01\r");
  EXPECT_EQ(String(library.Query("SYSTEM SEND PASSWORD " + password)), "NG\r");
  EXPECT_EQ(sim.Control("unlock"), "ok unlocked");
  EXPECT_EQ(String(library.Query("ZRSYST RECEIVE STATUS S1:")), "00\r");
  EXPECT_EQ(sim.Control("lock"), "error unknown control line: lock");

  EXPECT_EQ(sim.Control("quit"), "ok quit");
  EXPECT_EQ(sim.Wait(), 0);
  std::ifstream in(sim.dir() / "trace.txt");
  const std::string trace((std::istreambuf_iterator<char>(in)), {});
  for (const char* secret : {"Tide", "Pass 7", "wrong", "guess", "other", "54 69 64 65", "77 72 6F 6E 67"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  }
  // Eight '*' for a password of eleven characters: its length does not show either.
  EXPECT_NE(trace.find("** command SYSTEM SEND PASSWORD ********\n"), std::string::npos);
  EXPECT_NE(trace.find(" 20 2A 2A 2A 2A 2A 2A 2A 2A 00 "), std::string::npos);  // the hex dump
  EXPECT_EQ(trace.find("len=" + std::to_string(21 + password.size() + 1)), std::string::npos);
}

TEST(Sim, PasswordFileMustGiveAPassword) {
  tidelnk::test::TempFolder secrets("tidelnk-sim-password-");
  {
    std::ofstream(secrets.path() / "empty") << "\nnot the first line\n";
  }
  for (const std::string& file : {(secrets.path() / "empty").string(), (secrets.path() / "missing").string()}) {
    Sim sim({"--password-file", file});
    EXPECT_TRUE(sim.path().empty()) << file;
    EXPECT_EQ(sim.Wait(), 2) << file;
  }
}

// The sample folder that is installed with the sim is served whole.
TEST(Sim, SampleFolderIsServedWhole) {
  Sim sim({});
  Library library(sim.path());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TIDELNK_SAMPLE_DIR)) {
    fs::copy_file(entry.path(), sim.root() / entry.path().filename());
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += name + '\0';
  EXPECT_EQ(String(library.Query("FILE DIR S1:")), listing + '\x1A');
  size_t largest = 0;
  size_t smallest = SIZE_MAX;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(sim.root() / name);
    largest = std::max(largest, file.size());
    smallest = std::min(smallest, file.size());
    const auto image = library.Query("FILE RECEIVE S1:" + name);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, ImageOf(name, file));
  }
  EXPECT_GT(largest, 65536u);
  EXPECT_EQ(smallest, 1u);
  EXPECT_EQ(library.Query("DATA RECEIVE MEMO.IDX"), ReadFile(sim.root() / "MEMO.IDX"));
}

// Nothing outside the root is read or written: a query gets its ACK and no answer, a send
// command is refused with CAN, and the folder around the root stays as it was.
TEST(Sim, NamesThatLeaveTheRootAreRefused) {
  Sim sim({});
  Library library(sim.path());
  WriteFile(sim.dir() / "outside", {'s', 'e', 'c', 'r', 'e', 't'});
  for (const char* name : {"../outside", "S1:../outside", "S1:sub/x", "S1:.hidden", "S1:"}) {
    SCOPED_TRACE(name);
    for (const char* query : {"FILE RECEIVE ", "DATA RECEIVE "}) {
      ASSERT_TRUE(library.SendCommand(std::string(query) + name, tidelnk::LastBlock));
      EXPECT_EQ(library.Next(200ms).reply, tidelnk::ReplyTimeout) << query;
    }
    library.Data(1, Command(std::string("FILE SEND ") + name));
    EXPECT_TRUE(library.Expect(tidelnk::CAN, "refusal"));
  }
  EXPECT_EQ(FileCount(sim.dir()), 2u);  // root and outside
  EXPECT_EQ(FileCount(sim.root()), 0u);
  EXPECT_EQ(ReadFile(sim.dir() / "outside"), (Bytes{'s', 'e', 'c', 'r', 'e', 't'}));
}

// The organiser starts a transfer on its own: ENQ in the family set before anything was
// received, then after SYN the blocks (the raw file); a SYN repeated while waiting for the
// first block's reply brings the block again, as the library's wait for a transfer does.
TEST(Sim, PushSendsAFileOnItsOwn) {
  Sim sim({"--family", "90"});
  Library library(sim.path());
  const Bytes file = Random(700, 3);
  WriteFile(sim.root() / "P", file);
  EXPECT_EQ(sim.Control("push NOPE").substr(0, 6), "error ");
  EXPECT_EQ(sim.Control("push ../P").substr(0, 6), "error ");
  EXPECT_EQ(sim.Control("activity"), "ok idle");
  EXPECT_EQ(sim.Control("push P"), "ok push P (700 bytes)");
  EXPECT_EQ(sim.Control("push P"), "error busy");
  EXPECT_EQ(sim.Control("activity"), "ok busy");

  Got got = library.Next();
  ASSERT_EQ(got.reply, tidelnk::ENQ);
  EXPECT_EQ(got.family, tidelnk::Family90);
  library.family = tidelnk::Family80;
  library.Control(tidelnk::SYN);
  got = library.Next();
  ASSERT_EQ(got.reply, tidelnk::ReplyData);
  EXPECT_EQ(got.family, tidelnk::Family80);  // the family of the library's SYN
  EXPECT_EQ(got.block, 1);
  library.Control(tidelnk::SYN);
  got = library.Next();
  ASSERT_EQ(got.reply, tidelnk::ReplyData);
  ASSERT_EQ(got.block, 1);
  Bytes received = got.data;
  library.Control(tidelnk::ACK);
  got = library.Next();
  ASSERT_EQ(got.reply, tidelnk::ReplyData);
  EXPECT_EQ(got.block, tidelnk::LastBlock);
  received.insert(received.end(), got.data.begin(), got.data.end());
  library.Control(tidelnk::ACK);
  EXPECT_EQ(received, file);
  ASSERT_TRUE(library.Ping());  // the ACK has been taken
  EXPECT_EQ(sim.Control("activity"), "ok idle");
  EXPECT_EQ(sim.Control("push P").substr(0, 3), "ok ");
}

TEST(Sim, NakFaultRefusesAReceivedBlockOnce) {
  Sim sim({"--fault", "nak@2"});
  Library library(sim.path());
  const Bytes file = Random(200, 1);
  const Bytes sent = AsSent(ImageOf("N", file));
  ASSERT_TRUE(library.SendCommand("FILE SEND S1:N", 1));
  ASSERT_TRUE(library.Ping());
  library.Data(tidelnk::LastBlock, sent);
  ASSERT_TRUE(library.Expect(tidelnk::NAK, "the fault"));
  ASSERT_TRUE(library.Ping());
  library.Data(tidelnk::LastBlock, sent);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "the block again"));
  EXPECT_EQ(ReadFile(sim.root() / "N"), file);
}

// A damaged block (bad checksum, or a data byte changed on its way): the library answers NAK,
// the organiser ENQ, the library SYN, and the block comes again whole.  A dropped block:
// nothing comes until the library asks again.
TEST(Sim, DamagingFaultsHitOneSentBlockOnce) {
  Sim sim({});
  Library library(sim.path());
  const Bytes file = Random(1000, 2);
  WriteFile(sim.root() / "C", file);
  for (const char* fault : {"corrupt@1", "drop@2", "flip@2"}) {
    SCOPED_TRACE(fault);
    EXPECT_EQ(sim.Control(std::string("fault ") + fault), std::string("ok fault ") + fault);
    ASSERT_TRUE(library.SendCommand("FILE RECEIVE S1:C", tidelnk::LastBlock));
    ASSERT_TRUE(library.Expect(tidelnk::ENQ, "announce"));
    library.Control(tidelnk::SYN);
    Bytes received;
    int bad = 0;
    for (;;) {
      const Got got = library.Next(1000ms);
      if (got.reply != tidelnk::ReplyData || !got.checksum_ok) {
        ASSERT_LT(++bad, 2);
        library.Control(tidelnk::NAK);
        ASSERT_TRUE(library.Expect(tidelnk::ENQ, "ENQ after NAK"));
        library.Control(tidelnk::SYN);
        continue;
      }
      received.insert(received.end(), got.data.begin(), got.data.end());
      library.Control(tidelnk::ACK);
      if (got.block == tidelnk::LastBlock) break;
    }
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(received, ImageOf("C", file));
  }
}

TEST(Sim, CanFaultsAbandonTransfersBothWays) {
  Sim sim({"--fault", "can-tx@1", "--fault", "can-rx@3"});
  Library library(sim.path());
  WriteFile(sim.root() / "C", Random(10, 4));
  ASSERT_TRUE(library.SendCommand("FILE RECEIVE S1:C", tidelnk::LastBlock));  // good packet 1
  ASSERT_TRUE(library.Expect(tidelnk::ENQ, "announce"));
  library.Control(tidelnk::SYN);
  ASSERT_TRUE(library.Expect(tidelnk::CAN, "CAN instead of the block"));

  ASSERT_TRUE(library.SendCommand("FILE SEND S1:GONE", 1));  // good packet 2
  library.Data(1, Bytes(512, 'x'));                           // good packet 3
  ASSERT_TRUE(library.Expect(tidelnk::CAN, "CAN instead of ACK"));
  // The library tries the block again after a ping: still refused, not taken for a command.
  ASSERT_TRUE(library.Ping());
  library.Data(1, Bytes(512, 'x'));
  ASSERT_TRUE(library.Expect(tidelnk::CAN, "CAN to the same block again"));
  library.Control(tidelnk::CAN);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "ACK of the library's CAN"));
  EXPECT_EQ(FileCount(sim.root()), 1u);
}

TEST(Sim, SilentOrganiserReadsButNeverAnswersUntilCleared) {
  Sim sim({"--fault", "silent"});
  Library library(sim.path());
  library.Control(tidelnk::ENQ);
  EXPECT_EQ(library.Next(300ms).reply, tidelnk::ReplyTimeout);
  EXPECT_EQ(sim.Control("push X"), "error silent");
  EXPECT_EQ(sim.Control("fault clear"), "ok fault clear");
  EXPECT_TRUE(library.Ping());
}

// Chunks and noise shape what goes out but the packets stay intact.
TEST(Sim, ChunkAndNoiseFaultsKeepPacketsIntact) {
  Sim sim({"--fault", "noise:5", "--fault", "chunk:3:20"});
  Library library(sim.path());
  const auto start = Clock::now();
  EXPECT_TRUE(library.Ping());
  EXPECT_GE(Clock::now() - start, 60ms);  // 13 bytes in pieces of 3, 20 ms apart
  EXPECT_EQ(library.raw(), (Bytes{0x55, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0, 0, 0x96, 0x82, tidelnk::SYN}));
}

// Split writes reach the library in more pieces than packets, and the packets are whole.
TEST(Sim, SplitWritesArriveInPiecesAndWhole) {
  Sim sim({"--fault", "split:21"});
  Library library(sim.path());
  const Bytes file = Random(1300, 6);
  WriteFile(sim.root() / "S", file);
  EXPECT_EQ(library.Query("FILE RECEIVE S1:S"), ImageOf("S", file));
  EXPECT_GT(library.reads(), 5u);  // ACK, ENQ and three blocks, each cut at least once
}

// False starts go before every packet; --seed makes them the same from run to run.
TEST(Sim, StartNoiseIsFalseStartsBeforeEachPacketAndFollowsTheSeed) {
  const Bytes syn = {0, 0, 0, 0, 0, 0x96, 0x82, tidelnk::SYN};
  auto noise = [&](const char* seed) {
    Sim sim({"--fault", "startnoise:4", "--seed", seed});
    Library library(sim.path());
    library.Control(tidelnk::ENQ);
    EXPECT_TRUE(library.ReadUntilEndsWith(syn));
    Bytes before(library.raw().begin(), library.raw().end() - static_cast<long>(syn.size()));
    // Each begins 00h 00h 96h, and none goes on to a packet type with its code or length.
    size_t starts = 0;
    for (size_t i = 0; i + 2 < before.size(); ++i) {
      if (before[i] == 0 && before[i + 1] == 0 && before[i + 2] == 0x96) ++starts;
    }
    EXPECT_EQ(starts, 4u);
    EXPECT_EQ(Bytes(before.begin(), before.begin() + 3), (Bytes{0, 0, 0x96}));
    return before;
  };
  const Bytes first = noise("77");
  EXPECT_EQ(noise("77"), first);
  EXPECT_NE(noise("78"), first);
}

TEST(Sim, FamilyFaultAnswersInTheOtherFamily) {
  Sim sim({"--fault", "family@2"});
  Library library(sim.path());
  const uint16_t expected[] = {tidelnk::Family80, tidelnk::Family90, tidelnk::Family90};
  for (uint16_t family : expected) {
    library.Control(tidelnk::ENQ);
    const Got got = library.Next();
    EXPECT_EQ(got.reply, tidelnk::SYN);
    EXPECT_EQ(got.family, family);
  }
}

TEST(Sim, TraceHasALinePerPacketAndEvent) {
  Sim sim({"--trace", "{dir}/trace.txt"});
  Library library(sim.path());
  ASSERT_TRUE(library.SendCommand("FILE SEND S1:T", 1));
  ASSERT_TRUE(library.SendFile(AsSent(ImageOf("T", Bytes(3, 'q')))));
  EXPECT_EQ(sim.Control("quit"), "ok quit");
  EXPECT_EQ(sim.Wait(), 0);

  std::ifstream in(sim.dir() / "trace.txt");
  std::vector<std::string> packets;
  std::vector<std::string> events;
  for (std::string text; std::getline(in, text);) {
    const auto parts = SplitTraceLine(text);
    ASSERT_TRUE(parts) << text;
    (parts->first == "**" ? events : packets).push_back(parts->first + " " + parts->second);
  }
  EXPECT_EQ(packets, (std::vector<std::string>{
                         "<- 80 data #1 len=15 ok \"FILE SEND S1:T.\"", "-> 80 ctl ACK", "<- 80 ctl ENQ",
                         "-> 80 ctl SYN", "<- 80 data #FFFF len=10 ok \"030000qqq.\"", "-> 80 ctl ACK"}));
  EXPECT_NE(std::find(events.begin(), events.end(), "** command FILE SEND S1:T"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "** stored T (3 bytes)"), events.end());
}

// The sim paces its own bytes and acts on the library's bytes at the line rate: a 529-byte
// packet takes about 606 ms at 9600 baud (the bounds only show that pacing is on).
TEST(Sim, PacedLineCarriesAFullPacketInAboutItsLineTime) {
  Sim sim({}, /*unpaced=*/false);
  Library library(sim.path());
  WriteFile(sim.root() / "B", Bytes(600, 'b'));
  ASSERT_TRUE(library.SendCommand("FILE RECEIVE S1:B", tidelnk::LastBlock));
  ASSERT_TRUE(library.Expect(tidelnk::ENQ, "announce"));
  auto start = Clock::now();
  library.Control(tidelnk::SYN);
  Got got = library.Next();
  auto took = Clock::now() - start;
  ASSERT_EQ(got.reply, tidelnk::ReplyData);
  EXPECT_EQ(got.data.size(), 512u);
  EXPECT_GT(took, 450ms);
  EXPECT_LT(took, 3000ms);
  library.Control(tidelnk::CAN);
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "ACK of CAN"));

  ASSERT_TRUE(library.SendCommand("DATA SEND", 1));
  ASSERT_TRUE(library.Ping());
  start = Clock::now();
  library.Data(1, Bytes(512, 'i'));
  ASSERT_TRUE(library.Expect(tidelnk::ACK, "ACK of a full block"));
  took = Clock::now() - start;
  EXPECT_GT(took, 450ms);
  EXPECT_LT(took, 3000ms);
}

// The library may close and reopen the port; a --link follows the pty and goes at exit; end of
// stdin does not stop the sim, SIGTERM does, cleanly.
TEST(Sim, LifecycleOfPortLinkStdinAndSignals) {
  const fs::path link = fs::temp_directory_path() / ("tidelnk-sim-link-" + std::to_string(::getpid()));
  fs::remove(link);
  Sim sim({"--link", link.string()});
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), sim.path());
  EXPECT_EQ(sim.Control("fault bogus"), "error bad fault bogus");
  EXPECT_EQ(sim.Control("frobnicate with words"), "error unknown control line: frobnicate");
  EXPECT_EQ(sim.Control("seed 12"), "ok seed 12");
  EXPECT_EQ(sim.Control("seed twelve"), "error bad seed twelve");
  {
    Library library(link.string());
    EXPECT_TRUE(library.Ping());
  }
  sim.CloseStdin();
  Library again(link.string());
  EXPECT_TRUE(again.Ping());
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// --device serves a port that exists already (here the slave of a pty the test made): set to
// raw 8O1 and announced on the first line.
TEST(Sim, DeviceModeServesAGivenPort) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int hold = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the master up
  ASSERT_GE(hold, 0);
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  {
    Sim sim({"--device", slave});
    EXPECT_EQ(sim.path(), slave);
    termios tio{};
    ASSERT_EQ(::tcgetattr(hold, &tio), 0);
    // A pty keeps no parity bit (it clears PARENB), so only the rest of 8O1 shows here.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARODD | CSTOPB), static_cast<tcflag_t>(CS8 | PARODD));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    Library library(master);
    EXPECT_TRUE(library.Ping());
  }
  ::close(hold);
}

TEST(Sim, QuitStopsAndBadArgumentsAreRefused) {
  Sim sim({});
  EXPECT_EQ(sim.Control("quit"), "ok quit");
  EXPECT_EQ(sim.Wait(), 0);
  Sim bad({"--fault", "corrupt@0"});
  EXPECT_TRUE(bad.path().empty());
  EXPECT_NE(bad.Wait(), 0);
}

}  // namespace
