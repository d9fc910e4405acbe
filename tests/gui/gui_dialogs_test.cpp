// The dialogs' real windows under Xvfb, driven as a person would: typing,
// clicking, Enter and Esc.  Each window is saved as a screenshot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "dialogs/cancel_request.h"
#include "dialogs/message_dialog.h"
#include "dialogs/password_dialog.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "gui_fixture.h"
#include "platform/event_loop.h"

namespace tidelnk::test {
namespace {

using DialogsGui = GuiTest;

constexpr const char* LockedCaption = "Your Organizer is Locked";

TEST_F(DialogsGui, PasswordDialogTakesTypedTextWithEnterAndGivesUpWithEsc) {
  PasswordEntry = {};
  TPasswordDlg dialog(MakePasswordView());
  int result = mrNone;
  const auto give_up = [] { RequestCancel(); };

  // Typed text, then Enter in the edit: Unlock.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        if (window.empty() || !x().Activate(window) || !x().Type("s3cretPW9")) return false;
        EXPECT_TRUE(x().Screenshot(window, Screenshots(), "password"));
        return x().Key("Return");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // Esc, with the box ticked meanwhile: Cancel, and the entry is as it was.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && ClickOn(LockedCaption, GTK_TYPE_CHECK_BUTTON) &&
               x().Key("Escape");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrCancel);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 0);

  // The text typed earlier is still there; Enter with the focus on the ticked box unlocks.
  Play(
      [&] {
        const std::string window = x().FindWindow(LockedCaption);
        return !window.empty() && x().Activate(window) && x().Key("Tab Tab Tab") && x().Key("Return");
      },
      [&] { result = dialog.ShowModal(); }, give_up);
  EXPECT_EQ(result, mrOk);
  EXPECT_STREQ(PasswordEntry.PwText.c_str(), "s3cretPW");
  EXPECT_EQ(PasswordEntry.Remember, 1) << "the box ticked at the Cancel was kept for this showing";
  PasswordEntry = {};
}

TEST_F(DialogsGui, TransmitDialogShowsItsGaugeEscPressesCancelAndTheCloseBoxOnlyHidesIt) {
  uint8_t cancel = 1;
  auto observer = OpenTransmitDialog(cancel);
  observer->SizeKnown(40960, 0, "SCHEDULE.TXT");
  observer->BlockTried(17408, 2);
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Transfer Progress");
    if (window.empty()) return false;
    EXPECT_TRUE(x().Screenshot(window, Screenshots(), "transmit"));
    return x().Activate(window) && x().Key("Escape") && !x().WindowGone("Transfer Progress", 300);
  });
  EXPECT_EQ(cancel, 1) << "Esc presses Cancel, and the dialog stays";
  if (!x().HasWindowManager()) GTEST_SKIP() << "no window manager to send the close box's message";
  cancel = 0;
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Transfer Progress");
    return !window.empty() && x().Activate(window) && x().Key("alt+F4") && x().WindowGone("Transfer Progress");
  });
  EXPECT_EQ(cancel, 0) << "the close box hides the dialog; the transfer goes on";
  EXPECT_TRUE(TxProgress->Visible());
}

TEST_F(DialogsGui, ReceiveDialogCannotBeClosedAndItsCancelSetsTheFlag) {
  uint8_t cancel = 1;
  auto observer = OpenReceiveDialog(cancel);
  observer->WaitingForTransfer();
  observer->Show();
  observer->BlockStored(7, std::vector<uint8_t>(512, 1), 3584);
  if (x().HasWindowManager()) {
    PlayWhileServing([&] {
      const std::string window = x().FindWindow("Waiting ...");
      return !window.empty() && x().Activate(window) && x().Key("alt+F4") && !x().WindowGone("Waiting ...", 500);
    });
    EXPECT_EQ(cancel, 0) << "closing it is refused and presses nothing";
  }
  PlayWhileServing([&] {
    const std::string window = x().FindWindow("Waiting ...");
    if (window.empty()) return false;
    EXPECT_TRUE(x().Screenshot(window, Screenshots(), "receive"));
    return ClickOn("Waiting ...", GTK_TYPE_BUTTON, "Cancel");
  });
  EXPECT_EQ(cancel, 1);
}

// Serves the loop for `ms`, as a transfer waits between blocks.
void Serve(uint32_t ms) { (void)platform::WaitFor(ms, [] { return false; }); }

// A length in the first byte of a block, in hundreds of bytes.
FilePart HundredsInFirstByte(std::span<const uint8_t> block) {
  if (block.empty()) return {};
  return {0, block[0] * 100, block[0] * 100};
}

bool Shows(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(DialogsGui, ATransfersWindowShowsTheFileItsBytesABarAndTheTimeLeft) {
  const struct {
    const char* caption;
    bool transmit;
    const char* file;  // the title: the file and its place in the job
    const char* bytes;
    const char* job;  // the share of a restore, which the transmit dialog shows
  } windows[] = {
      {"Transfer Progress", true, "[2/3] SCHEDULE.TXT", "1,536 of 2,000 B  ", "(restore 69%, "},
      {"Receiving ...", false, "[2/3] SCHEDULE.TXT", "1,536 of 2,000 B  ", nullptr},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.caption);
    const JobShare job{JobKind::Restore, 8000, 4000, platform::EventLoop::Current().Now()};
    SetTitle({"SCHEDULE.TXT", 2, 3, HundredsInFirstByte, w.transmit ? job : JobShare{}});
    uint8_t cancel = 0;
    std::unique_ptr<SendObserver> tx;
    std::unique_ptr<ReceiveObserver> rx;
    const std::vector<uint8_t> block(512, 20);  // says 2,000 bytes
    // Three blocks, some time apart, as the organiser takes or sends them.
    if (w.transmit) {
      // The image of a file of 2,000 bytes, without its name and blank: 13 bytes left out,
      // and 6 length digits before the file.
      tx = OpenTransmitDialog(cancel);
      tx->SizeKnown(2007, 13, "SCHEDULE.TXT");
      for (const int64_t position : {531, 1043, 1555}) {
        tx->BlockTried(position, 0);
        Serve(300);
      }
    } else {
      rx = OpenReceiveDialog(cancel);
      rx->Show();
      rx->CommandSent(true);
      for (const int64_t bytes : {512, 1024, 1536}) {
        rx->BlockStored(static_cast<uint16_t>(bytes / 512), block, bytes);
        Serve(300);
      }
    }
    std::vector<std::string> texts;
    bool title_cut = true;
    uint32_t bar_at_quarter = 0;
    uint32_t bar_at_end = 0;
    GtkWidget* window = GtkProbe::Window(w.caption);
    ASSERT_NE(window, nullptr);
    texts = GtkProbe::Texts(window);
    if (GtkWidget* file = GtkProbe::LabelShowing(window, w.file)) title_cut = GtkProbe::Cut(file);
    // The receive dialog's bar; the transmit dialog's gauge, as laid out.  Its percentage
    // stands in the middle.
    GtkWidget* bar = GtkProbe::Find(window, GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(bar, nullptr);
    bar_at_quarter = GtkProbe::DrawnAt(bar, 0.25);
    bar_at_end = GtkProbe::DrawnAt(bar, 0.95);
    const std::string id = x().FindWindow(w.caption);
    EXPECT_TRUE(x().Screenshot(id, Screenshots(), w.transmit ? "transmit-file" : "receive-file"));

    EXPECT_TRUE(Shows(texts, w.file)) << "the file and its place in the job";
    EXPECT_FALSE(title_cut);
    EXPECT_TRUE(Shows(texts, w.bytes)) << "its bytes of its total";
    EXPECT_TRUE(Shows(texts, " left")) << "the time left";
    EXPECT_TRUE(Shows(texts, "B/s")) << "the rate";
    if (w.job != nullptr) {
      EXPECT_TRUE(Shows(texts, w.job)) << "the share of the restore done";
    }
    EXPECT_EQ(bar_at_quarter, 0x408080u) << "the bar is filled to where the transfer is";
    EXPECT_EQ(bar_at_end, 0xFFFFFFu) << "and no further";
    SetTitle({});
  }
}

// Every window: its caption whole in its title bar, no minimise or maximise box, at least
// its laid-out size, and centred on the screen, or on the window it comes from.
TEST_F(DialogsGui, EveryWindowShowsItsWholeCaptionHasNoMaximiseBoxAndOpensCentred) {
  struct Look {
    bool found = false;
    bool caption_cut = true;
    int boxes = 0;  // minimise and maximise boxes
    GtkProbe::Rect window, client, parent;
    bool framed = true;  // by the window manager, whose frame has boxes of its own
  };
  const auto look_at = [](const char* caption, const char* parent) {
    Look look;
    GtkWidget* window = GtkProbe::Window(caption);
    if (window == nullptr) return look;
    look.found = true;
    if (GtkWidget* title = GtkProbe::LabelShowing(window, caption)) look.caption_cut = GtkProbe::Cut(title);
    for (GtkWidget* w : GtkProbe::Widgets(window)) {
      GtkStyleContext* style = gtk_widget_get_style_context(w);
      if (gtk_style_context_has_class(style, "maximize") || gtk_style_context_has_class(style, "minimize")) ++look.boxes;
    }
    look.window = GtkProbe::OnScreen(window);
    if (GtkWidget* client = GtkProbe::Find(window, GTK_TYPE_FIXED)) look.client = GtkProbe::OnScreen(client);
    if (parent != nullptr) look.parent = GtkProbe::OnScreen(GtkProbe::Window(parent));
    return look;
  };
  const auto framed = [this](const char* caption) {
    const std::string id = x().FindWindow(caption);
    return id.empty() || x().FramedByWindowManager(id);
  };
  const auto centred_on = [](const GtkProbe::Rect& inner, const GtkProbe::Rect& outer) {
    return std::abs((inner.x + inner.width / 2) - (outer.x + outer.width / 2)) <= 16 &&
           std::abs((inner.y + inner.height / 2) - (outer.y + outer.height / 2)) <= 16;
  };
  const GtkProbe::Rect screen{0, 0, 1024, 768};

  // The progress windows, modeless.
  for (const char* caption : {"Transfer Progress", "Receiving ..."}) {
    SCOPED_TRACE(caption);
    uint8_t cancel = 0;
    const bool transmit = std::string(caption) == "Transfer Progress";
    auto tx = transmit ? OpenTransmitDialog(cancel) : nullptr;
    auto rx = transmit ? nullptr : OpenReceiveDialog(cancel);
    if (rx) rx->Show();
    // Mapped, placed by the window manager, and those events served.
    Serve(100);
    ASSERT_FALSE(x().FindWindow(caption).empty());
    Serve(300);
    Look look = look_at(caption, nullptr);
    look.framed = framed(caption);
    ASSERT_TRUE(look.found);
    EXPECT_FALSE(look.framed);
    EXPECT_FALSE(look.caption_cut);
    EXPECT_EQ(look.boxes, 0);
    EXPECT_GE(look.client.width, transmit ? 367 : 368);
    EXPECT_GE(look.client.height, 190);
    EXPECT_TRUE(centred_on(look.window, screen)) << look.window.x << "," << look.window.y;
  }

  // The password dialog, modal, whose caption is wider than its laid-out client area.
  PasswordEntry = {};
  TPasswordDlg password(MakePasswordView());
  Look seen;
  Play(
      [&] {
        if (x().FindWindow(LockedCaption).empty()) return false;
        const bool probed = probe().OnGtkThread([&] { seen = look_at(LockedCaption, nullptr); });
        seen.framed = framed(LockedCaption);
        return probed && x().Key("Escape");
      },
      [&] { (void)password.ShowModal(); }, [] { RequestCancel(); });
  EXPECT_FALSE(seen.caption_cut);
  EXPECT_EQ(seen.boxes, 0);
  EXPECT_FALSE(seen.framed);
  EXPECT_GE(seen.client.width, 238);
  EXPECT_GE(seen.client.height, 117);
  EXPECT_TRUE(centred_on(seen.window, screen));

  // A message while a transmit dialog is up, moved aside: centred on that dialog.
  uint8_t cancel = 0;
  auto sending = OpenTransmitDialog(cancel);
  Serve(100);
  ASSERT_FALSE(x().FindWindow("Transfer Progress").empty());
  gtk_window_move(GTK_WINDOW(GtkProbe::Window("Transfer Progress")), 40, 60);
  Serve(500);
  seen = {};
  Play(
      [&] {
        if (x().FindWindow("Information").empty()) return false;
        const bool probed = probe().OnGtkThread([&] { seen = look_at("Information", "Transfer Progress"); });
        seen.framed = framed("Information");
        return probed && x().Key("Return");
      },
      [] { MessageDlg("The organiser has 12 files.", TMsgDlgType::mtInformation); }, [] { RequestCancel(); });
  EXPECT_FALSE(seen.caption_cut);
  EXPECT_EQ(seen.boxes, 0);
  EXPECT_FALSE(seen.framed);
  EXPECT_LT(seen.parent.x, 200) << "the transmit dialog was moved aside";
  EXPECT_TRUE(centred_on(seen.window, seen.parent)) << seen.window.x << "," << seen.window.y;
}

// Counts the turns of the loop's blocking step, passing each to the step in force.
class CountingStep final : public platform::BlockingStep {
 public:
  explicit CountingStep(platform::BlockingStep& inner) : inner_(inner) {}
  int Block(std::span<platform::Watched> fds, int timeout_ms) override {
    ++turns;
    return inner_.Block(fds, timeout_ms);
  }
  int turns = 0;

 private:
  platform::BlockingStep& inner_;
};

TEST_F(DialogsGui, AnIdleWaitWithAWindowUpSleepsInGlibsMainContext) {
  platform::EventLoop& loop = platform::EventLoop::Current();
  ASSERT_EQ(loop.CurrentBlockingStep(), nullptr);
  {
    uint8_t cancel = 0;
    TRXProgress dialog(cancel, MakeProgressView());
    dialog.Show();
    platform::BlockingStep* glib = loop.CurrentBlockingStep();
    ASSERT_NE(glib, nullptr) << "a window up hands the loop's blocking to GLib";
    (void)platform::WaitFor(500, [] { return false; });  // the window maps and paints
    ASSERT_FALSE(x().FindWindow("Receiving ...", 1000).empty());
    CountingStep counting(*glib);
    loop.SetBlockingStep(&counting);
    EXPECT_FALSE(platform::WaitFor(1000, [] { return false; }));
    loop.SetBlockingStep(glib);
    // An idle second takes a turn or two, and some for the window's own events; a loop that
    // spins takes hundreds of thousands.
    EXPECT_LT(counting.turns, 50);
  }
  EXPECT_EQ(loop.CurrentBlockingStep(), nullptr) << "the plain poll() step is back once no window is up";
}

TEST_F(DialogsGui, MessageDialogsShowTheirKindAndCloseWithEnterOrACancelRequest) {
  const struct {
    TMsgDlgType type;
    const char* caption;
    const char* text;
    bool by_request;
  } messages[] = {
      {TMsgDlgType::mtWarning, "Warning", "An exception occurred on TIDELNK.DLL", false},
      {TMsgDlgType::mtInformation, "Information", "The organiser has 12 files.", false},
      {TMsgDlgType::mtConfirmation, "Confirm", "Restore every file of the backup?", true},
  };
  for (const auto& message : messages) {
    SCOPED_TRACE(message.caption);
    Play(
        [&] {
          const std::string window = x().FindWindow(message.caption);
          if (window.empty()) return false;
          EXPECT_TRUE(x().Screenshot(window, Screenshots(), std::string("message-") + message.caption));
          if (message.by_request) {
            RequestCancel();
            return true;
          }
          return x().Activate(window) && x().Key("Return");
        },
        [&] { MessageDlg(message.text, message.type); }, [] { RequestCancel(); });
    EXPECT_TRUE(x().WindowGone(message.caption));
  }
}

}  // namespace
}  // namespace tidelnk::test
