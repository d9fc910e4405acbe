// IRCANCEL through libtidelnk.so with TIDELNK_UI=none, where it is the only
// way to stop an IRGET that waits: from a signal handler, and from an
// IRWATCHFD callback; and a cancel that holds for the rest of its call, also
// where no dialog is up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "interface/sim_link_fixture.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

namespace tidelnk::test {
namespace {

// Stops library calls from a signal handler, a descriptor callback, another thread or the trace
// hook, and checks what the stopped call returns and what the organiser is told. IRCANCEL gives 1
// when it reaches a running call and 0 when there is none; in the second case the cancel is held
// and taken by the next call. CancelAtCommand hits an exact moment by cancelling from inside the
// trace as a given command goes out, and leaves its result in g_cancel_result. The later tests
// check that neither a cancel nor an abandoned transfer spoils the calls that follow.
void CancelOnSignal(int) { IRCANCEL(); }

void CancelOnReadable(int fd, int16_t, void*) {
  // Takes the byte out of the pipe; left there, it would keep the descriptor readable.
  char c;
  (void)::read(fd, &c, 1);
  IRCANCEL();
}

TEST(CancelExport, StopsAWaitingGetFromASignalHandlerOrADescriptorCallback) {
  TempFolder dir("tidelnk-cancel-");
  ScopedEnv ui("TIDELNK_UI", "none");
  ScopedEnv config("TIDELNK_CONFIG_DIR", (dir.path() / "config").string());
  ScopedEnv keys("TIDELNK_KEY_DIR", (dir.path() / "keys").string());
  SimProcess sim(TIDELNK_SIM_PATH, dir.path() / "organiser", {"--unpaced"});
  ScopedEnv com1("TIDELNK_COM1", sim.device());
  ASSERT_EQ(IROPEN(), 1);

  struct sigaction handler {};
  handler.sa_handler = CancelOnSignal;
  ::sigemptyset(&handler.sa_mask);
  // Keeps the former handler, which is put back at the end because it belongs to the whole
  // process.
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int32_t watch = IRWATCHFD(pipe_fds[0], IR_FD_READABLE, CancelOnReadable, nullptr);
  ASSERT_GT(watch, 0);

  // Taken here, on the thread that will wait. Inside the lambda pthread_self would name the helper
  // thread, and the signal would go there.
  const pthread_t waiting = ::pthread_self();
  const struct {
    const char* how;
    std::function<void()> cancel;
  } cancels[] = {
      {"a signal handler", [waiting] { ::pthread_kill(waiting, SIGUSR1); }},
      {"a descriptor callback", [&] { (void)::write(pipe_fds[1], "c", 1); }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.how);
    std::thread other([&] {
      // Gives IRGET time to start waiting. Nothing is pushed to the organiser, so no file can end
      // the wait instead.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      c.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IRGET((dir.path() / "never.bin").c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    other.join();
  }
  // The watch ends before its descriptor is closed, or it would stand on a number that may be used
  // again.
  IRUNWATCHFD(watch);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(IRCLOSE(), 1);
}

class CancelHold : public SimLinkTest {};

// -1 until CancelAtCommand has cancelled, then what IRCANCEL gave. Set it back to -1 before each
// use, or the hook does nothing.
std::atomic<int> g_cancel_result{-1};

// Records each packet; when the library sends the command in `user`, it cancels.
void CancelAtCommand(int16_t direction, const uint8_t* bytes, uint16_t count, uint8_t outcome, void* user) {
  // Recorded first, so the trace stays complete for the checks afterwards.
  Record(direction, bytes, count, outcome, nullptr);
  // The string must live for as long as the hook is installed.
  const std::string& command = *static_cast<const std::string*>(user);
  const std::string text(reinterpret_cast<const char*>(bytes), count);
  // The NUL is part of the search, so a longer command that starts the same does not match. The
  // test for a negative result lets one cancel through, even if the command is sent again.
  if (direction == 0 && outcome == 255 && g_cancel_result < 0 && text.find(command + '\0') != std::string::npos) {
    g_cancel_result = IRCANCEL();
  }
}

TEST_F(CancelHold, ACancelBetweenTheImagesOfARestoreHoldsForTheRestOfIt) {
  // The command of the second image goes out before its transmit dialog opens: the cancel
  // meets no dialog, and still stops that image and the walk.
  OpenOnSim();
  // Three images one after the other, as a backup file holds them; A is there to show that what
  // came before the cancel stays.
  Bytes backup = ImageOf("A.TXT", Pattern(900));
  for (const auto& image : {ImageOf("B.TXT", Pattern(700)), ImageOf("C.TXT", Bytes(30, 'c'))}) {
    backup.insert(backup.end(), image.begin(), image.end());
  }
  Write(local("three.bak"), backup);
  const std::string command = "FILE SEND S1:B.TXT";
  g_cancel_result = -1;
  IRSETTRACE(CancelAtCommand, const_cast<std::string*>(&command));
  EXPECT_EQ(IRRESTORE(local("three.bak").c_str()), 0);
  // Puts the plain recorder back, so the hook no longer points to the local string.
  IRSETTRACE(Record, nullptr);
  EXPECT_EQ(g_cancel_result, 1) << "it reached the running call";
  EXPECT_EQ(IRCANCELLED(), 1);
  EXPECT_EQ(Read(root() / "A.TXT"), Pattern(900));
  EXPECT_FALSE(std::filesystem::exists(root() / "B.TXT"));
  EXPECT_FALSE(std::filesystem::exists(root() / "C.TXT"));
  // Looks through the sent blocks as well, because a missing file alone would not show that C was
  // never asked for.
  for (const auto& block : SentBlocks()) {
    EXPECT_EQ(std::string(block.data.begin(), block.data.end()).find("C.TXT"), std::string::npos);
  }
  EXPECT_EQ(SentCodes().back(), 24) << "the organiser is told CAN";

  // The next call starts fresh.
  EXPECT_EQ(IRONLINE(), 1);
  // IRCANCELLED speaks of the latest call, so a call that ran through brings it back to 0.
  EXPECT_EQ(IRCANCELLED(), 0);
}

TEST_F(CancelHold, ACancelBetweenCallsCancelsTheNextCallAtItsStart) {
  // As a Ctrl-C that comes while the program is between two fetches.
  OpenOnSim();
  Write(root() / "BIG.TXT", Pattern(3000));
  // 0 does not mean that the cancel is lost: it waits for the next call.
  EXPECT_EQ(IRCANCEL(), 0) << "no call ran for it to reach";
  EXPECT_EQ(IRRECEIVEFILE("FILE RECEIVE S1:BIG.TXT", local("big").c_str()), 0);
  EXPECT_EQ(IRCANCELLED(), 1);
  EXPECT_TRUE(trace_.empty()) << "nothing was sent";
  // Taken by that call: the one after it runs.
  EXPECT_EQ(IRRECEIVEFILE("FILE RECEIVE S1:BIG.TXT", local("big").c_str()), 1);
  EXPECT_EQ(IRCANCELLED(), 0);
  EXPECT_EQ(Read(local("big")), ImageOf("BIG.TXT", Pattern(3000)));
}

TEST_F(CancelHold, AWaitWithoutADialogEndsAtOnce) {
  // This organiser does not answer, so without the cancel the enquiry would wait out its time.
  OpenOnSim({"--unpaced", "--fault", "silent"});
  std::atomic<int> reached{-1};
  std::thread other([&] {
    // Long enough for IRONLINE to be waiting when the cancel comes; earlier, it would be held for
    // the call and prove something else.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reached = IRCANCEL();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IRONLINE(), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joined before reached is read.
  other.join();
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(IRCANCELLED(), 1);
  EXPECT_LT(seconds, 5.0) << "not the 10 s of the enquiry";
}

TEST_F(CancelHold, ACallStartsWithTheCancelFlagsClear) {
  // A complete IRGET leaves the receive flag set, as a cancel does; the enquiry after it
  // still waits its 10 s for an organiser that answers after 3.
  OpenOnSim();
  Write(root() / "PUSHED.TXT", Pattern(600));
  // The reply has to begin with "ok"; what follows it does not matter.
  ASSERT_EQ(sim_->Control("push PUSHED.TXT").rfind("ok", 0), 0u);
  ASSERT_EQ(IRGET(local("got").c_str()), 1);
  // After the complete IRGET, which needed an organiser that answers.
  ASSERT_EQ(sim_->Control("fault silent").rfind("ok", 0), 0u);
  std::thread wakes([this] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    sim_->Control("fault clear");
  });
  // With the receive flag still set the enquiry would stop early and give 0; the 1 shows that it
  // waited past the 3 s.
  EXPECT_EQ(IRONLINE(), 1);
  wakes.join();
}

class NeverLeftWaiting : public SimLinkTest {};

TEST_F(NeverLeftWaiting, AfterACancelOrAGiveUpTheNextCallIsAnsweredAtOnce) {
  // Each leaves the organiser waiting for a file or announcing an answer; the fetch after
  // it must be taken as a command at its first try.
  OpenOnSim();
  Write(local("A.TXT"), ImageOf("A.TXT", Pattern(900)));
  Write(root() / "B.TXT", Pattern(1200));
  Write(root() / "Q.TXT", Pattern(1300));
  // Static, so the lambdas without captures can use it and the trace hook can hold its address.
  static const std::string send_command = "FILE SEND S1:A.TXT";
  static const std::string query = "FILE RECEIVE S1:Q.TXT";
  // Runs a call with a cancel at the moment the command goes out, and expects that the cancel
  // reached it. The plain recorder is back before the result is returned.
  const auto cancel_at = [](const std::string& command, const std::function<int16_t()>& call) {
    g_cancel_result = -1;
    IRSETTRACE(CancelAtCommand, const_cast<std::string*>(&command));
    const int16_t result = call();
    IRSETTRACE(Record, nullptr);
    EXPECT_EQ(g_cancel_result, 1);
    return result;
  };
  const struct {
    const char* how;
    // Brings the link into the state that the following fetch has to cope with.
    std::function<int16_t()> leave;
    int16_t result;
  } cases[] = {
      {"a cancel while the file's command waits for its acceptance",
       [&] { return cancel_at(send_command, [] { return IRSENDCOMMAND(send_command.c_str(), 0); }); }, 0},
      {"a cancel between the command and the file",
       [&] {
         EXPECT_EQ(IRSENDCOMMAND(send_command.c_str(), 0), 1);
         // No call is running between the two, so the cancel is held and IRSENDFILE takes it at
         // its start.
         EXPECT_EQ(IRCANCEL(), 0);
         const size_t before = trace_.size();
         const int16_t result = IRSENDFILE(local("A.TXT").c_str(), 2);
         EXPECT_EQ(SentCodes().back(), 24);
         // The file is not begun, yet the organiser still waits for it, and the single CAN
         // releases it.
         EXPECT_EQ(trace_.size(), before + 1) << "CAN alone";
         return result;
       },
       0},
      {"a file that cannot be opened after its command",
       [&] {
         EXPECT_EQ(IRSENDCOMMAND(send_command.c_str(), 0), 1);
         return IRSENDFILE(local("missing").c_str(), 2);
       },
       2},
      {"the link closed and opened again between the command and the file",
       [&] {
         EXPECT_EQ(IRSENDCOMMAND(send_command.c_str(), 0), 1);
         EXPECT_EQ(IRCLOSE(), 1);
         // The reopening is the result here: closing with a file outstanding must not prevent it.
         return IROPEN();
       },
       1},
      {"a cancel while a fetch waits for its answer",
       [&] { return cancel_at(query, [this] { return IRRECEIVEFILE(query.c_str(), local("q").c_str()); }); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    EXPECT_EQ(c.leave(), c.result);
    // Taken after leave, so a CAN that belongs to the abandoned transfer is not counted against
    // the fetch.
    const size_t before = trace_.size();
    EXPECT_EQ(IRRECEIVEFILE("FILE RECEIVE S1:B.TXT", local("b").c_str()), 1);
    EXPECT_EQ(Read(local("b")), ImageOf("B.TXT", Pattern(1200)));
    for (size_t i = before; i < trace_.size(); ++i) {
      EXPECT_FALSE(trace_[i].direction == 1 && trace_[i].outcome == 24) << "the organiser refused the fetch";
    }
    // Covers the whole row, but leave does not name B.TXT, so a count of 1 means that the fetch
    // needed no second try.
    const auto blocks = SentBlocks();
    const auto asks_for_b = [](const SentBlock& b) {
      return std::string(b.data.begin(), b.data.end()).find("B.TXT") != std::string::npos;
    };
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), asks_for_b), 1) << "taken at the first try";
    // Keeps the commands of this row out of the next count.
    trace_.clear();
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "A.TXT")) << "no file was taken";
}

}  // namespace
}  // namespace tidelnk::test
