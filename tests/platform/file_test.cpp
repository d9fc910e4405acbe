#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace tidelnk::platform {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// Opens the other end of a FIFO if the open under test has not returned within two
// seconds, so that an open which blocks fails the test instead of hanging it.
class FifoUnblocker {
 public:
  FifoUnblocker(const std::filesystem::path& fifo, int other_end)
      : thread_([this, fifo, other_end] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, std::chrono::seconds(2), [this] { return returned_; })) return;
          unblocked_ = true;
          fd_ = ::open(fifo.c_str(), other_end | O_NONBLOCK | O_CLOEXEC);
        }) {}
  FifoUnblocker(const FifoUnblocker&) = delete;
  FifoUnblocker& operator=(const FifoUnblocker&) = delete;
  ~FifoUnblocker() { Returned(); }

  // Called once the open under test has returned; true when it had to be unblocked.
  bool Returned() {
    {
      std::lock_guard lock(mutex_);
      returned_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return unblocked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool returned_ = false;
  bool unblocked_ = false;
  int fd_ = -1;
  std::thread thread_;
};

class FileOpen : public ::testing::Test {
 protected:
  std::filesystem::path MakeFifo() {
    const auto fifo = dir_.path() / "fifo";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
  }
  TempFolder dir_;
};

TEST_F(FileOpen, ReadTakesOnlyRegularFiles) {
  WriteFile(dir_.path() / "plain", "plain bytes");
  auto plain = File::Open(dir_.path() / "plain", File::Mode::Read);
  ASSERT_TRUE(plain);
  char buffer[32] = {};
  EXPECT_EQ(plain->Read(buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer), "plain bytes");

  for (const std::filesystem::path& refused : {dir_.path(), std::filesystem::path("/dev/zero"),
                                               dir_.path() / "missing"}) {
    EXPECT_FALSE(File::Open(refused, File::Mode::Read)) << refused;
  }
  // A FIFO without a writer: refused at once, not waited on.
  const auto fifo = MakeFifo();
  FifoUnblocker unblocker(fifo, O_WRONLY);
  EXPECT_FALSE(File::Open(fifo, File::Mode::Read));
  EXPECT_FALSE(unblocker.Returned()) << "the open blocked";
}

TEST_F(FileOpen, CreateTruncateNeverWaitsForAReader) {
  const auto fifo = MakeFifo();
  {
    FifoUnblocker unblocker(fifo, O_RDONLY);
    EXPECT_FALSE(File::Open(fifo, File::Mode::CreateTruncate)) << "no reader: fails at once";
    EXPECT_FALSE(unblocker.Returned()) << "the open blocked";
  }
  auto null = File::Open("/dev/null", File::Mode::CreateTruncate);
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->Write("discarded", 9));
  EXPECT_TRUE(null->Close());

  WriteFile(dir_.path() / "old", "old contents, longer");
  auto old = File::Open(dir_.path() / "old", File::Mode::CreateTruncate);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->Write("new", 3));
  EXPECT_TRUE(old->Close());
  EXPECT_EQ(ReadFile(dir_.path() / "old"), "new");
  EXPECT_FALSE(File::Open(dir_.path(), File::Mode::CreateTruncate));
}

TEST_F(FileOpen, AFifoWithAReaderIsWrittenInFullAsItDrains) {
  const auto fifo = MakeFifo();
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto file = File::Open(fifo, File::Mode::CreateTruncate);
  ASSERT_TRUE(file);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);  // the reader waits for what comes

  // Four times what a pipe holds: a descriptor left non-blocking would fail with EAGAIN.
  std::vector<uint8_t> data(256 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  std::vector<uint8_t> got;
  std::thread drain([&] {
    uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
  });
  EXPECT_TRUE(file->Write(data.data(), data.size()));
  EXPECT_TRUE(file->Close());
  drain.join();
  ::close(reader);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace tidelnk::platform
