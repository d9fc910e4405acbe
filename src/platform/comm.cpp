// The comm driver over termios.  Each open port has a user-space input and
// output queue; a descriptor source on the event loop of the opening thread
// fills the one and drains the other, records the event word and posts the
// notifications.  Every system call goes through CommSys.
#include "platform/comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/comm_sys.h"
#include "platform/comm_termios2.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace tidelnk::platform {
namespace {

constexpr size_t kMaxPorts = 16;
// How often modem lines and line-error counters are looked at while such events are enabled.
constexpr uint32_t kLinePollMs = 5;
constexpr uint16_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_CTSS | EV_DSRS | EV_RLSDS | EV_RINGTE;
constexpr uint16_t kCounterEvents = EV_BREAK | EV_ERR;

template <typename Call>
auto RetryInterrupted(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// A ring buffer of fixed size.
class ByteQueue {
 public:
  void Allocate(size_t size) { data_.assign(size, 0); }
  size_t Count() const { return count_; }
  size_t Free() const { return data_.size() - count_; }
  void Clear() { head_ = count_ = 0; }

  // The longest run of free space that follows the queued bytes.
  std::span<uint8_t> FreeRun() {
    const size_t tail = (head_ + count_) % data_.size();
    const size_t run = tail >= head_ && count_ != data_.size() ? data_.size() - tail : Free();
    return {data_.data() + tail, std::min(run, Free())};
  }
  void Commit(size_t n) { count_ += n; }

  // The longest run of queued bytes from the oldest on.
  std::span<const uint8_t> QueuedRun() const { return {data_.data() + head_, std::min(count_, data_.size() - head_)}; }
  void Consume(size_t n) {
    head_ = (head_ + n) % data_.size();
    count_ -= n;
    if (count_ == 0) head_ = 0;
  }

  size_t Put(const uint8_t* in, size_t n) {
    n = std::min(n, Free());
    for (size_t done = 0; done < n;) {
      const auto run = FreeRun();
      const size_t part = std::min(run.size(), n - done);
      std::copy_n(in + done, part, run.data());
      Commit(part);
      done += part;
    }
    return n;
  }
  size_t Take(uint8_t* out, size_t n) {
    n = std::min(n, count_);
    for (size_t done = 0; done < n;) {
      const auto run = QueuedRun();
      const size_t part = std::min(run.size(), n - done);
      std::copy_n(run.data(), part, out + done);
      Consume(part);
      done += part;
    }
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  size_t head_ = 0;
  size_t count_ = 0;
};

std::optional<uint32_t> RateOf(uint16_t code) {
  struct Code {
    uint16_t code;
    uint32_t rate;
  };
  static constexpr Code kCodes[] = {
      {CBR_110, 110},       {CBR_300, 300},       {CBR_600, 600},         {CBR_1200, 1200},
      {CBR_2400, 2400},     {CBR_4800, 4800},     {CBR_9600, 9600},       {CBR_14400, 14400},
      {CBR_19200, 19200},   {CBR_38400, 38400},   {CBR_56000, 56000},     {CBR_128000, 128000},
      {CBR_256000, 256000},
  };
  // Below the codes, the field holds the rate itself, as Windows 3.1 accepted.
  if (code < 0xFF00) return code == 0 ? std::nullopt : std::optional<uint32_t>(code);
  for (const Code& c : kCodes) {
    if (c.code == code) return c.rate;
  }
  return std::nullopt;
}

// The classic termios constant of a rate, or 0 where there is none.
speed_t ClassicSpeed(uint32_t rate) {
  struct Speed {
    uint32_t rate;
    speed_t constant;
  };
  static constexpr Speed kSpeeds[] = {
      {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
      {576000, B576000}, {921600, B921600}, {1000000, B1000000},
  };
  for (const Speed& s : kSpeeds) {
    if (s.rate == rate) return s.constant;
  }
  return 0;
}

uint32_t QuietTimeMs(const DCB& dcb, uint32_t rate) {
  const uint32_t bits = 1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
  // Three character times to the nearest millisecond (the tick), at least 2 ms: a burst at
  // 9600 baud (a byte every 1.15 ms) stays in one notification, and its notification
  // comes about 3 ms after its last byte.
  const uint64_t quiet_us = uint64_t{3} * bits * 1000000 / rate;
  return static_cast<uint32_t>(std::clamp<uint64_t>((quiet_us + 500) / 1000, 2, 1000));
}

class Port;

// The driver's own hidden window: notifications pass through it on their way to the
// caller's target, so that the driver knows when one has been handled.
class Notifier final : public MessageTarget {
 public:
  explicit Notifier(Port& port) : port_(port) {}
  int32_t WindowProc(uint16_t message, uint16_t wparam, uint32_t lparam) override;

 private:
  Port& port_;
};

class Port : public std::enable_shared_from_this<Port> {
 public:
  Port(int16_t id, int fd, std::string canonical_path)
      : id_(id), fd_(fd), path_(std::move(canonical_path)), notifier_(*this) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  int16_t id() const { return id_; }
  const std::string& path() const { return path_; }
  EventLoop* loop() const { return loop_; }

  bool Allocate(uint16_t in_size, uint16_t out_size) {
    try {
      in_.Allocate(in_size);
      out_.Allocate(out_size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  void Start(EventLoop& loop) {
    loop_ = &loop;
    ProbeLines();
    std::weak_ptr<Port> weak = weak_from_this();
    fd_events_ = FdReadable;
    fd_source_ = loop.AddFdSource(fd_, fd_events_, [weak](short revents) {
      if (auto port = weak.lock()) port->OnReady(revents);
    });
  }

  // Stops every source of this port on its loop (the loop may be going away).
  void Detach() {
    StopSources();
    loop_ = nullptr;
  }

  int16_t Close() {
    CommSys& sys = CurrentCommSys();
    target_ = nullptr;  // nothing more is posted
    if (!vanished_) Drain();  // one last try at what is still queued
    StopSources();
    loop_ = nullptr;
    open_ = false;
    RetryInterrupted([&] { return sys.Ioctl(fd_, TIOCNXCL, nullptr); });
    sys.Close(fd_);  // never retried: the descriptor is gone after the first try
    fd_ = -1;
    return 0;
  }

  // --- line settings

  void GetState(DCB& dcb) const {
    dcb = dcb_;
    dcb.Id = id_;
  }

  int16_t SetState(const DCB& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return IE_BYTESIZE;
    if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return IE_DEFAULT;
    const std::optional<uint32_t> rate = RateOf(dcb.BaudRate);
    if (!rate) return IE_BAUDRATE;
    if (vanished_) return IE_HARDWARE;
    CommSys& sys = CurrentCommSys();
    termios current{};
    if (RetryInterrupted([&] { return sys.TcGetAttr(fd_, &current); }) < 0) return IE_HARDWARE;

    // The speed first and on its own, so that a refused speed leaves the line as it was.
    bool others = true;
    if (*rate != rate_) {
      if (const speed_t constant = ClassicSpeed(*rate); constant != 0) {
        termios changed = current;
        cfsetispeed(&changed, constant);
        cfsetospeed(&changed, constant);
        if (RetryInterrupted([&] { return sys.TcSetAttr(fd_, TCSANOW, &changed); }) < 0) return IE_BAUDRATE;
      } else if (SetArbitrarySpeed(sys, fd_, *rate) < 0) {
        return IE_BAUDRATE;
      }
      // The rest goes on top of the new speed; without a fresh copy it would undo it.
      others = RetryInterrupted([&] { return sys.TcGetAttr(fd_, &current); }) == 0;
    }
    if (others) {
      termios next = current;
      next.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
      static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
      next.c_cflag |= kSizes[dcb.ByteSize - 5];
      switch (dcb.Parity) {
        case ODDPARITY: next.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: next.c_cflag |= PARENB; break;
        case MARKPARITY: next.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: next.c_cflag |= PARENB | CMSPAR; break;
        default: break;
      }
      if (dcb.StopBits != ONESTOPBIT) next.c_cflag |= CSTOPB;  // 1.5 stop bits become 2
      if ((dcb.Flags & (fOutxCtsFlow | fRtsflow)) != 0) next.c_cflag |= CRTSCTS;
      next.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | INPCK);
      if ((dcb.Flags & fOutX) != 0) next.c_iflag |= IXON;
      if ((dcb.Flags & fInX) != 0) next.c_iflag |= IXOFF;
      if ((dcb.Flags & fParity) != 0) next.c_iflag |= INPCK;
      next.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
      next.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
      // A device may refuse or drop some of these (a pty drops parity); that is no failure.
      RetryInterrupted([&] { return sys.TcSetAttr(fd_, TCSANOW, &next); });
    }
    dcb_ = dcb;
    dcb_.Id = id_;
    rate_ = *rate;
    quiet_ms_ = QuietTimeMs(dcb_, rate_);
    return 0;
  }

  uint32_t quiet_ms() const { return quiet_ms_; }

  // --- queues

  int16_t ReadQueue(uint8_t* buffer, int16_t count) {
    const bool error = error_word_ != 0 || vanished_;
    if (buffer == nullptr || count <= 0) return 0;
    const auto n = static_cast<int16_t>(in_.Take(buffer, static_cast<size_t>(count)));
    if (n > 0) {
      taken_ += static_cast<uint64_t>(n);
      UpdateFdEvents();
      // Bytes left behind notify again, also when the caller read outside a notification.
      if (in_.Count() > 0) ArmQuietTimer();
    }
    return error ? static_cast<int16_t>(-n) : n;
  }

  int16_t WriteQueue(const uint8_t* buffer, int16_t count) {
    if (buffer == nullptr || count <= 0) return 0;
    if (vanished_) return kWriteRefused;
    const size_t taken = out_.Put(buffer, static_cast<size_t>(count));
    if (taken < static_cast<size_t>(count)) error_word_ |= CE_TXFULL;
    // Start sending at once, as a driver does, rather than at the next turn of the loop.
    Drain(/*from_write=*/true);
    if (vanished_ || taken < static_cast<size_t>(count)) {
      return taken == 0 ? kWriteRefused : static_cast<int16_t>(-static_cast<int16_t>(taken));
    }
    return static_cast<int16_t>(taken);
  }

  int16_t TakeError(COMSTAT* stat) {
    PollCounters();
    if (stat != nullptr) {
      stat->status = 0;
      stat->cbInQue = static_cast<uint16_t>(std::min<size_t>(in_.Count(), UINT16_MAX));
      stat->cbOutQue = static_cast<uint16_t>(std::min<size_t>(out_.Count() + KernelOutQueue(), UINT16_MAX));
    }
    const int16_t error = static_cast<int16_t>(error_word_ | (vanished_ ? CE_IOE : 0));
    error_word_ = 0;
    return error;
  }

  // --- events and notifications

  uint16_t TakeEvents(uint16_t clear_mask) {
    const uint16_t word = event_word_;
    event_word_ &= static_cast<uint16_t>(~clear_mask);
    return word;
  }

  void SetEventMask(uint16_t mask) {
    const uint16_t newly = mask & ~event_mask_;
    event_mask_ = mask;
    // Changes count from the moment they are enabled, not from the open.
    if ((newly & kModemEvents) != 0) ReadModem(modem_);
    if ((newly & kCounterEvents) != 0) ReadCounters(counts_);
    UpdateLineTimer();
  }

  void EnableNotification(MessageTarget* target, int16_t rx_full, int16_t tx_low) {
    target_ = target;
    rx_full_ = rx_full;
    tx_low_ = tx_low;
    if (target_ != nullptr && in_.Count() > 0) ReceiveArrived();
  }

  int32_t Deliver(uint16_t code) {
    // Handlers may close the port; it stays alive until this returns.
    const std::shared_ptr<Port> keep = shared_from_this();
    switch (code) {
      case CN_RECEIVE: {
        rx_posted_ = false;
        // Every receive notification that reaches the caller finds bytes waiting.
        if (!open_ || target_ == nullptr || in_.Count() == 0) return 0;
        const uint64_t before = taken_;
        target_->WindowProc(WM_COMMNOTIFY, static_cast<uint16_t>(id_), CN_RECEIVE);
        // What the handler left behind comes again at once, if it took something
        // (a handler that takes nothing would otherwise be called for ever).
        if (open_ && in_.Count() > 0 && taken_ != before) PostReceive();
        return 0;
      }
      case CN_TRANSMIT:
        tx_posted_ = false;
        break;
      case CN_EVENT:
        ev_posted_ = false;
        break;
      default:
        return 0;
    }
    if (open_ && target_ != nullptr) target_->WindowProc(WM_COMMNOTIFY, static_cast<uint16_t>(id_), code);
    return 0;
  }

 private:
  void StopSources() {
    if (loop_ == nullptr) return;
    if (fd_source_ != 0) loop_->RemoveSource(fd_source_);
    if (quiet_timer_ != 0) loop_->CancelTimer(quiet_timer_);
    if (line_timer_ != 0) loop_->CancelTimer(line_timer_);
    fd_source_ = quiet_timer_ = line_timer_ = 0;
  }

  Tick Now() const { return loop_ != nullptr ? loop_->Now() : 0; }

  void OnReady(short revents) {
    if ((revents & FdReadable) != 0) ReadDevice();
    if (!vanished_ && (revents & FdWritable) != 0) Drain();
    if (!vanished_ && (revents & (FdHangUp | FdError | FdInvalid)) != 0) {
      ReadDevice();  // what the device delivered before it went
      Vanish();
    }
  }

  void ReadDevice() {
    CommSys& sys = CurrentCommSys();
    size_t got = 0;
    uint16_t events = 0;
    while (!vanished_ && in_.Free() > 0) {
      const std::span<uint8_t> run = in_.FreeRun();
      const ptrdiff_t n = RetryInterrupted([&] { return sys.Read(fd_, run.data(), run.size()); });
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Vanish();  // EIO, ENODEV, ENXIO: the device has gone
        break;
      }
      if (n == 0) break;  // nothing more now (raw mode with VMIN 0 reads 0 when empty)
      events |= EV_RXCHAR;
      const auto bytes = run.first(static_cast<size_t>(n));
      if (std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>(dcb_.EvtChar)) != bytes.end()) {
        events |= EV_RXFLAG;
      }
      in_.Commit(static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < run.size()) break;
    }
    if (got > 0) {
      last_rx_ = Now();
      Record(events);
      ReceiveArrived();
    }
    UpdateFdEvents();
  }

  // `from_write`: called inside WriteComm, whose caller may clear the event word right
  // after it; an EV_TXEMPTY found here is then recorded at the next turn of the loop.
  void Drain(bool from_write = false) {
    CommSys& sys = CurrentCommSys();
    const size_t before = out_.Count();
    while (out_.Count() > 0) {
      const auto run = out_.QueuedRun();
      const ptrdiff_t n = RetryInterrupted([&] { return sys.Write(fd_, run.data(), run.size()); });
      if (n > 0) {
        out_.Consume(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Vanish();
        return;
      }
      break;  // the device takes no more now; POLLOUT says when it does
    }
    UpdateFdEvents();
    const size_t after = out_.Count();
    if (tx_low_ > 0 && before >= static_cast<size_t>(tx_low_) && after < static_cast<size_t>(tx_low_)) {
      Post(CN_TRANSMIT, tx_posted_);
    }
    if (before > 0 && after == 0 && (event_mask_ & EV_TXEMPTY) != 0) {
      if (!from_write && KernelOutQueue() == 0) {
        Record(EV_TXEMPTY);
      } else {
        txempty_waiting_ = true;
        UpdateLineTimer();
      }
    }
  }

  size_t KernelOutQueue() {
    if (!has_outq_ || vanished_) return 0;
    int queued = 0;
    if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCOUTQ, &queued); }) < 0) {
      if (errno == ENOTTY || errno == EINVAL) has_outq_ = false;
      return 0;
    }
    return queued > 0 ? static_cast<size_t>(queued) : 0;
  }

  void UpdateFdEvents() {
    if (loop_ == nullptr || fd_source_ == 0) return;
    const short events = static_cast<short>((in_.Free() > 0 ? FdReadable : 0) | (out_.Count() > 0 ? FdWritable : 0));
    if (events != fd_events_) {
      fd_events_ = events;
      loop_->SetFdEvents(fd_source_, events);
    }
  }

  // The device has gone: stop watching it, so that nothing spins on its hang-up.
  void Vanish() {
    if (vanished_) return;
    vanished_ = true;
    error_word_ |= CE_IOE;
    out_.Clear();
    txempty_waiting_ = false;
    StopSources();
    // Bytes that came before the end are still delivered; no more can follow them.
    if (in_.Count() > 0) PostReceive();
    // Whatever the event mask, so that the owner learns of it while it waits.
    Post(CN_EVENT, ev_posted_);
  }

  void Post(uint16_t code, bool& posted) {
    if (target_ == nullptr || posted || loop_ == nullptr) return;
    posted = true;
    loop_->PostMessage(&notifier_, WM_COMMNOTIFY, static_cast<uint16_t>(id_), code);
  }

  void PostReceive() { Post(CN_RECEIVE, rx_posted_); }

  // New bytes: notify at the threshold (or a full queue), else once the line has been
  // quiet for the quiet time.
  void ReceiveArrived() {
    if (target_ == nullptr || rx_posted_) return;
    const bool threshold = (rx_full_ == 0 && in_.Count() > 0) ||
                           (rx_full_ > 0 && in_.Count() >= static_cast<size_t>(rx_full_));
    if (threshold || in_.Free() == 0) {
      PostReceive();
    } else {
      ArmQuietTimer();
    }
  }

  void ArmQuietTimer() {
    if (loop_ == nullptr || quiet_timer_ != 0) return;
    std::weak_ptr<Port> weak = weak_from_this();
    quiet_timer_ = loop_->AddTimer(last_rx_ + quiet_ms_, [weak] {
      if (auto port = weak.lock()) port->OnQuiet();
    });
  }

  void OnQuiet() {
    quiet_timer_ = 0;
    if (target_ == nullptr || rx_posted_ || in_.Count() == 0) return;
    if (static_cast<int32_t>(Now() - last_rx_) < static_cast<int32_t>(quiet_ms_)) {
      ArmQuietTimer();  // more bytes came meanwhile
      return;
    }
    PostReceive();
  }

  void Record(uint16_t events) {
    events &= event_mask_;
    const uint16_t fresh = events & ~event_word_;
    event_word_ |= events;
    if (fresh != 0) Post(CN_EVENT, ev_posted_);
  }

  // --- modem lines and line-error counters, where the device has them

  void ProbeLines() {
    has_modem_ = true;
    has_modem_ = ReadModem(modem_);
    has_counters_ = true;
    has_counters_ = ReadCounters(counts_);
  }

  // Both false where the device has no such lines or counters (a pty has neither).
  bool ReadModem(int& lines) {
    if (!has_modem_) return false;
    int value = 0;
    if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCMGET, &value); }) < 0) return false;
    lines = value;
    return true;
  }

  bool ReadCounters(serial_icounter_struct& counts) {
    if (!has_counters_) return false;
    serial_icounter_struct value{};
    if (RetryInterrupted([&] { return CurrentCommSys().Ioctl(fd_, TIOCGICOUNT, &value); }) < 0) return false;
    counts = value;
    return true;
  }

  void PollModem() {
    if (!has_modem_ || vanished_ || (event_mask_ & kModemEvents) == 0) return;
    int now = modem_;
    if (!ReadModem(now)) return;
    const int changed = now ^ modem_;
    modem_ = now;
    uint16_t events = 0;
    // A state bit follows its line at each change: set while the line is on.
    const auto state = [&](int line, uint16_t change, uint16_t state_bit) {
      if ((changed & line) == 0) return;
      events |= change;
      if ((now & line) != 0) {
        events |= state_bit;
      } else {
        event_word_ &= static_cast<uint16_t>(~state_bit);
      }
    };
    state(TIOCM_CTS, EV_CTS, EV_CTSS);
    state(TIOCM_DSR, EV_DSR, EV_DSRS);
    state(TIOCM_CAR, EV_RLSD, EV_RLSDS);
    if ((changed & TIOCM_RNG) != 0) events |= (now & TIOCM_RNG) != 0 ? EV_RING : EV_RINGTE;
    Record(events);
  }

  void PollCounters() {
    if (!has_counters_ || vanished_) return;
    serial_icounter_struct now = counts_;
    if (!ReadCounters(now)) return;
    uint16_t events = 0;
    if (now.frame != counts_.frame) error_word_ |= CE_FRAME;
    if (now.parity != counts_.parity) error_word_ |= CE_RXPARITY;
    if (now.overrun != counts_.overrun || now.buf_overrun != counts_.buf_overrun) error_word_ |= CE_OVERRUN;
    if (now.brk != counts_.brk) {
      error_word_ |= CE_BREAK;
      events |= EV_BREAK;
    }
    if (now.frame != counts_.frame || now.parity != counts_.parity || now.overrun != counts_.overrun ||
        now.buf_overrun != counts_.buf_overrun) {
      events |= EV_ERR;
    }
    counts_ = now;
    Record(events);
  }

  // The poll timer runs only while an enabled event needs it; an empty mask costs nothing.
  void UpdateLineTimer() {
    const bool needed = !vanished_ && ((has_modem_ && (event_mask_ & kModemEvents) != 0) ||
                                       (has_counters_ && (event_mask_ & kCounterEvents) != 0) ||
                                       (txempty_waiting_ && (event_mask_ & EV_TXEMPTY) != 0));
    if (loop_ == nullptr) return;
    if (needed && line_timer_ == 0) {
      std::weak_ptr<Port> weak = weak_from_this();
      line_timer_ = loop_->AddTimer(Now() + kLinePollMs, [weak] {
        if (auto port = weak.lock()) port->OnLineTimer();
      });
    } else if (!needed && line_timer_ != 0) {
      loop_->CancelTimer(line_timer_);
      line_timer_ = 0;
    }
  }

  void OnLineTimer() {
    line_timer_ = 0;
    PollModem();
    if ((event_mask_ & kCounterEvents) != 0) PollCounters();
    if (txempty_waiting_ && out_.Count() == 0 && KernelOutQueue() == 0) {
      txempty_waiting_ = false;
      Record(EV_TXEMPTY);
    }
    UpdateLineTimer();
  }

  int16_t id_;
  int fd_;
  std::string path_;
  Notifier notifier_;
  EventLoop* loop_ = nullptr;
  EventLoop::SourceId fd_source_ = 0;
  EventLoop::SourceId quiet_timer_ = 0;
  EventLoop::SourceId line_timer_ = 0;
  short fd_events_ = 0;
  bool open_ = true;
  bool vanished_ = false;

  ByteQueue in_;
  ByteQueue out_;
  uint64_t taken_ = 0;  // bytes handed to ReadComm so far
  Tick last_rx_ = 0;

  DCB dcb_{};
  uint32_t rate_ = 9600;
  uint32_t quiet_ms_ = QuietTimeMs(DCB{}, 9600);

  uint16_t event_mask_ = 0;
  uint16_t event_word_ = 0;
  uint16_t error_word_ = 0;

  MessageTarget* target_ = nullptr;
  int16_t rx_full_ = 0;
  int16_t tx_low_ = 0;
  bool rx_posted_ = false;
  bool tx_posted_ = false;
  bool ev_posted_ = false;

  bool has_outq_ = true;
  bool has_modem_ = false;
  bool has_counters_ = false;
  bool txempty_waiting_ = false;
  int modem_ = 0;
  serial_icounter_struct counts_{};
};

int32_t Notifier::WindowProc(uint16_t message, uint16_t, uint32_t lparam) {
  if (message != WM_COMMNOTIFY) return 0;
  return port_.Deliver(static_cast<uint16_t>(lparam & 0xFFFF));
}

// The open ports, by id.  A port belongs to the thread that opened it; the lock only
// keeps the table whole when several threads open and close ports.
std::mutex g_table_mutex;
std::array<std::shared_ptr<Port>, kMaxPorts> g_ports;

std::shared_ptr<Port> Find(int16_t id) {
  if (id < 0 || static_cast<size_t>(id) >= kMaxPorts) return nullptr;
  std::lock_guard lock(g_table_mutex);
  return g_ports[static_cast<size_t>(id)];
}

// At thread exit, before the thread's event loop goes, the ports opened on it stop
// using it.  The ports themselves stay open until they are closed.
struct ThreadPorts {
  ThreadPorts() = default;
  ThreadPorts(const ThreadPorts&) = delete;
  ThreadPorts& operator=(const ThreadPorts&) = delete;
  ~ThreadPorts() {
    std::lock_guard lock(g_table_mutex);
    for (auto& port : g_ports) {
      if (port && port->loop() == loop) port->Detach();
    }
  }
  EventLoop* loop = nullptr;
};

std::optional<int> ComNumber(std::string_view name) {
  if (name.size() == 5 && name[4] == ':') name.remove_suffix(1);
  if (name.size() != 4) return std::nullopt;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm') return std::nullopt;
  if (name[3] < '1' || name[3] > '9') return std::nullopt;
  return name[3] - '0';
}

std::string DevicePath(int number) {
  const std::string key = "COM" + std::to_string(number);
  if (const char* env = std::getenv(("TIDELNK_" + key).c_str()); env != nullptr && *env != '\0') return env;
  try {
    std::string configured = GetPrivateProfileString("Devices", key, "", SettingsFilePath());
    if (!configured.empty()) return configured;
  } catch (...) {
    // No settings file to be had (no home folder, say): the default device.
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::string Canonical(const std::string& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

void MakeRaw(termios& attr) {
  cfmakeraw(&attr);
  attr.c_cflag |= CREAD | CLOCAL;
  attr.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | CMSPAR | PARODD | PARENB);
  attr.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  attr.c_cc[VMIN] = 0;
  attr.c_cc[VTIME] = 0;
  attr.c_cc[VSTART] = 0x11;
  attr.c_cc[VSTOP] = 0x13;
  cfsetispeed(&attr, B9600);
  cfsetospeed(&attr, B9600);
}

}  // namespace

int16_t OpenComm(std::string_view name, uint16_t in_queue, uint16_t out_queue) {
  const std::optional<int> number = ComNumber(name);
  if (!number) return IE_BADID;
  if (in_queue == 0 || out_queue == 0) return IE_MEMORY;
  const std::string path = DevicePath(*number);
  const std::string canonical = Canonical(path);

  int16_t id = -1;
  {
    std::lock_guard lock(g_table_mutex);
    for (size_t i = 0; i < kMaxPorts; ++i) {
      if (g_ports[i] && g_ports[i]->path() == canonical) return IE_OPEN;
      if (!g_ports[i] && id < 0) id = static_cast<int16_t>(i);
    }
  }
  if (id < 0) return IE_MEMORY;

  CommSys& sys = CurrentCommSys();
  const int fd = RetryInterrupted([&] { return sys.Open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG: return IE_BADID;
      case EBUSY: return IE_OPEN;  // TIOCEXCL of another program
      default: return IE_HARDWARE;
    }
  }
  const auto fail = [&](int16_t code) {
    sys.Close(fd);
    return code;
  };
  termios attr{};
  if (RetryInterrupted([&] { return sys.TcGetAttr(fd, &attr); }) < 0) return fail(IE_HARDWARE);
  // The lock catches what TIOCEXCL lets through: root, and this process's own second open.
  if (RetryInterrupted([&] { return sys.Flock(fd, LOCK_EX | LOCK_NB); }) < 0 && errno == EWOULDBLOCK) {
    return fail(IE_OPEN);
  }
  RetryInterrupted([&] { return sys.Ioctl(fd, TIOCEXCL, nullptr); });
  MakeRaw(attr);
  RetryInterrupted([&] { return sys.TcSetAttr(fd, TCSANOW, &attr); });
  // A new port starts with empty queues, as the driver's did.
  RetryInterrupted([&] { return sys.Ioctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(TCIFLUSH))); });

  auto port = std::make_shared<Port>(id, fd, canonical);
  if (!port->Allocate(in_queue, out_queue)) return fail(IE_MEMORY);
  {
    std::lock_guard lock(g_table_mutex);
    if (g_ports[static_cast<size_t>(id)]) return fail(IE_OPEN);  // taken meanwhile by another thread
    g_ports[static_cast<size_t>(id)] = port;
  }
  EventLoop& loop = EventLoop::Current();
  thread_local ThreadPorts thread_ports;
  thread_ports.loop = &loop;
  port->Start(loop);
  return id;
}

int16_t CloseComm(int16_t id) {
  std::shared_ptr<Port> port = Find(id);
  if (!port) return IE_NOPEN;
  {
    std::lock_guard lock(g_table_mutex);
    g_ports[static_cast<size_t>(id)].reset();
  }
  return port->Close();
}

int16_t GetCommState(int16_t id, DCB& dcb) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return IE_NOPEN;
  port->GetState(dcb);
  return 0;
}

int16_t SetCommState(const DCB& dcb) {
  const std::shared_ptr<Port> port = Find(dcb.Id);
  if (!port) return IE_NOPEN;
  return port->SetState(dcb);
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->ReadQueue(buffer, count) : 0;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return count > 0 ? kWriteRefused : 0;
  return port->WriteQueue(buffer, count);
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) {
    if (stat != nullptr) *stat = COMSTAT{};
    return CE_MODE;
  }
  return port->TakeError(stat);
}

uint16_t GetCommEventMask(int16_t id, uint16_t clear_mask) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->TakeEvents(clear_mask) : 0;
}

void SetCommEventMask(int16_t id, uint16_t mask) {
  if (const std::shared_ptr<Port> port = Find(id)) port->SetEventMask(mask);
}

bool EnableCommNotification(int16_t id, MessageTarget* target, int16_t rx_full, int16_t tx_low) {
  const std::shared_ptr<Port> port = Find(id);
  if (!port) return false;
  port->EnableNotification(target, rx_full, tx_low);
  return true;
}

uint32_t GetCommQuietTime(int16_t id) {
  const std::shared_ptr<Port> port = Find(id);
  return port ? port->quiet_ms() : 0;
}

}  // namespace tidelnk::platform
