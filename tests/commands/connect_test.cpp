// Connect and unlock: the organiser's status, and the password from the
// caller, the settings or the person at the password dialog.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/commands_fixture.h"
#include "dialogs/cancel_request.h"
#include "support/temp_folder.h"

namespace tidelnk::test {
namespace {

// Runs Connect and Unlock against a scripted organiser and a scripted person at the password
// dialog. Lock installs the organiser's replies, and its state changes with them: the right
// password clears locked_, a wrong one leaves it set. The tests then compare the result with the
// commands that went out, the dialogs and messages shown, and the password still remembered. Lock
// has to run before the call under test and before anything that wraps the organiser's fallback.
// Recorded commands and messages pile up within a test, so the table loops clear them or count
// from a mark.
constexpr const char* Refused = "Password was not accepted.";

// The person types `text` and presses Unlock.
std::function<void(TPasswordDlg&)> Types(std::string text, bool remember) {
  // Captures by value, because the returned function sits in a case table and runs long after the
  // arguments of this call are gone.
  return [text, remember](TPasswordDlg& d) {
    d.Password.Text = text;
    d.RememberPassword.Checked = remember;
    d.OKBtnClick();
  };
}

// locked_ is open to derived fixtures because ConnectLocked checks it; secret_ is touched by Lock
// and its replies alone.
class ConnectTest : public CommandsTest {
 protected:
  // An organiser locked with `secret` (none: not locked) that unlocks for it.
  void Lock(std::string secret) {
    // Moved into the member first: the reply function reads it on later commands, and the next
    // line must test the member, since the argument has been moved from.
    secret_ = std::move(secret);
    locked_ = !secret_.empty();
    organiser->fallback = [this](const std::string& command) -> std::optional<Bytes> {
      // "01" is locked and "00" is not. The CR belongs to the answer: without it the status does
      // not count as read.
      if (command == "SYSTEM RECEIVE STATUS S1:") return BytesOf(locked_ ? "01\r" : "00\r");
      if (command == "FILE RECEIVE S1:SYSTEM.INF") return ImageOf("SYSTEM.INF", BytesOf("SYS"));
      const std::string verb = "SYSTEM SEND PASSWORD ";
      // rfind with position 0 is a prefix test; it looks nowhere else in the command.
      if (command.rfind(verb, 0) == 0) {
        // The rest of the command must equal the secret exactly, so a password cut on its way is
        // refused. "NG" is a complete answer, which makes it a refusal and not a silence.
        if (command.substr(verb.size()) != secret_) return BytesOf("NG\r");
        locked_ = false;
        return BytesOf("OK\r");
      }
      // Nothing to say to other commands: they get their ACK and no answer, and the caller waits
      // in vain.
      return std::nullopt;
    };
  }
  // The texts of the password commands, oldest first and repeats included. 21 is the length of the
  // verb with its trailing blank; the ZRSYST spelling is not matched.
  std::vector<std::string> PasswordsSent() const {
    std::vector<std::string> sent;
    for (const auto& c : organiser->commands())
      if (c.rfind("SYSTEM SEND PASSWORD ", 0) == 0) sent.push_back(c.substr(21));
    return sent;
  }
  bool locked_ = false;

 private:
  std::string secret_;
};

TEST_F(ConnectTest, AnUnlockedOrganiserConnectsWithTheStatusAlone) {
  Lock("");
  EXPECT_EQ(link().Connect(), 1);
  EXPECT_EQ(organiser->commands(), std::vector<std::string>({"SYSTEM RECEIVE STATUS S1:"}));
  EXPECT_EQ(person.password_showings, 0);
  // The flag is 0 on a fresh link, so the 1 comes from Connect.
  EXPECT_EQ(link().ShowProgress, 1);
}

TEST_F(ConnectTest, ConnectingShowsItsDialogAndGivesUpAfter36Seconds) {
  std::string caption;
  bool visible = false;
  // The responder sends nothing back, so the enquiry runs into its limit. It also samples the
  // dialog while the call is still running, as RXProgress can be null at other times.
  peer->SetResponder([&](FakeOrganiser&, const SeenPacket&) {
    if (RXProgress != nullptr) {
      caption = RXProgress->Caption;
      visible = RXProgress->Visible();
    }
  });
  const auto start = Now();
  EXPECT_EQ(link().Connect(), 0);
  // Now() counts milliseconds: the wait has to last 36 s and may overrun by less than 4.
  EXPECT_GE(Now() - start, 36000u);
  EXPECT_LT(Now() - start, 40000u);
  EXPECT_EQ(caption, "Connecting ...");
  EXPECT_TRUE(visible) << "shown whatever ShowProgress says";
  EXPECT_TRUE(peer->DataPackets().empty()) << "no command without an answer";
  EXPECT_EQ(link().ShowProgress, 1);
}

// One way through a locked Connect. The entries of person act on the dialog in the order it is
// shown; once they run out, a showing ends as a Cancel.
struct LockedCase {
  const char* what;
  const char* remembered;
  std::vector<std::function<void(TPasswordDlg&)>> person;
  int16_t result;
  std::vector<std::string> sent;
  int showings;
  int messages;
  const char* remembered_after;
  friend void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.what; }
};

class ConnectLocked : public ConnectTest, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(ConnectLocked, UnlocksWithTheRememberedOrATypedPassword) {
  const LockedCase& c = GetParam();
  Lock("rightpw");
  // Stored even when empty, so that no case inherits a password.
  ASSERT_TRUE(RememberPassword(c.remembered));
  person.answers = c.person;
  EXPECT_EQ(link().Connect(), c.result);
  EXPECT_EQ(PasswordsSent(), c.sent);
  EXPECT_EQ(person.password_showings, c.showings);
  EXPECT_EQ(static_cast<int>(person.messages.size()), c.messages);
  // Checks the wording of whatever was shown; the count above is what catches a missing message.
  for (const auto& [text, type] : person.messages) {
    EXPECT_EQ(text, Refused);
    EXPECT_EQ(type, TMsgDlgType::mtInformation);
  }
  EXPECT_STREQ(OpenRememberedPassword().c_str(), c.remembered_after);
  // Compares the result with the organiser's own state: 1 is right only if it really accepted a
  // password.
  EXPECT_EQ(locked_, c.result != 1);
}

// A call has three tries, and a refused password uses one up. In RememberedWrongThenCancel the
// first try sends "oldpw", which is refused, reported and forgotten; tries two and three find
// nothing remembered and show the dialog, hence 2 showings and 1 message. In
// TypedTenCharactersSendsEight "rightpw123" goes out as "rightpw1" and is refused, and the two
// tries left are cancelled: 3 showings, 1 message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectLocked,
    ::testing::Values(
        LockedCase{"RememberedRight", "rightpw", {}, 1, {"rightpw"}, 0, 0, "rightpw"},
        LockedCase{"RememberedWrongThenCancel", "oldpw", {}, 0, {"oldpw"}, 2, 1, ""},
        LockedCase{"RememberedWrongThenTyped", "oldpw", {Types("rightpw", false)}, 1,
                   {"oldpw", "rightpw"}, 1, 1, ""},
        LockedCase{"NoneTypedAndRemembered", "", {Types("rightpw", true)}, 1, {"rightpw"}, 1, 0,
                   "rightpw"},
        LockedCase{"NoneCancelledThreeTimes", "", {}, 0, {}, 3, 0, ""},
        LockedCase{"TypedTenCharactersSendsEight", "", {Types("rightpw123", false)}, 0, {"rightpw1"}, 3, 1,
                   ""}));

TEST_F(ConnectTest, AWrongPasswordFromTheCallerIsTriedThreeTimes) {
  Lock("rightpw");
  // Differs from the caller's text, so the sent list proves that the caller's password goes first,
  // and the empty setting at the end proves that its refusal clears the other one.
  ASSERT_TRUE(RememberPassword("kept"));
  char password[] = "wrongpw";
  EXPECT_EQ(link().Unlock(password, sizeof password), 0);
  EXPECT_EQ(PasswordsSent(), std::vector<std::string>({"wrongpw", "wrongpw", "wrongpw"}));
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:SYSTEM.INF"), 3u) << "the system file before each try";
  EXPECT_EQ(person.messages.size(), 3u);
  EXPECT_EQ(person.password_showings, 0);
  EXPECT_STREQ(password, "wrongpw") << "the caller's text stays";
  EXPECT_STREQ(OpenRememberedPassword().c_str(), "") << "a refusal forgets the remembered password";
}

TEST_F(ConnectTest, NoAnswerToThePasswordIsNoRefusal) {
  // Only a complete answer that does not begin with "OK" refuses: the remembered password
  // stays, and nobody is told it was not accepted.
  const struct {
    const char* what;
    bool answers_password;  // the organiser answers the password command at all
    bool scratch_files;     // TMPDIR can hold the answer
    // 0 after three fruitless tries; 2 when the local file for the answer cannot be made, and then
    // no password command goes out.
    int16_t result;
    size_t password_commands;
    size_t messages;
    const char* remembered_after;
  } cases[] = {
      {"no answer at all", false, true, 0, 3, 0, "kept"},
      {"no scratch file for the answer", true, false, 2, 0, 0, "kept"},
      {"a complete answer that is no OK", true, true, 0, 3, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Installs a new fallback for each case, which also drops the wrapper of the case before.
    Lock("rightpw");
    if (!c.answers_password) {
      // A copy, taken before the member is replaced. Reaching the old function through
      // organiser->fallback would make the wrapper call itself.
      const auto locked = organiser->fallback;
      organiser->fallback = [locked](const std::string& command) -> std::optional<Bytes> {
        if (command.rfind("SYSTEM SEND PASSWORD ", 0) == 0) return std::nullopt;  // its ACK alone
        return locked(command);
      };
    }
    ASSERT_TRUE(RememberPassword("kept"));
    person.messages.clear();
    // The organiser keeps the commands of earlier cases, so this case is counted from here.
    const size_t sent_before = PasswordsSent().size();
    // Lives until the end of the loop body: the case after it needs a working scratch folder
    // again.
    std::optional<ScopedEnv> no_tmpdir;
    if (!c.scratch_files) no_tmpdir.emplace(test::ScratchFolderVariable, (dir() / "missing").string());
    char password[] = "wrongpw";
    EXPECT_EQ(link().Unlock(password, sizeof password), c.result);
    EXPECT_EQ(PasswordsSent().size() - sent_before, c.password_commands);
    EXPECT_EQ(person.messages.size(), c.messages);
    EXPECT_STREQ(OpenRememberedPassword().c_str(), c.remembered_after);
  }
}

TEST_F(ConnectTest, ACancelHeldForTheCallAsksNobodyForAPassword) {
  // The cancel comes while the system file is fetched, before the first try's dialog.
  Lock("rightpw");
  organiser->on_command = [](const std::string& command) {
    if (command == "FILE RECEIVE S1:SYSTEM.INF") CancelCall();
  };
  // Has to outlive Connect, since CallCancelled below still asks about this call.
  const CallScope call;
  EXPECT_EQ(link().Connect(), 0);
  EXPECT_TRUE(CallCancelled());
  EXPECT_EQ(person.password_showings, 0) << "the dialog starts cancelled: not shown";
  EXPECT_TRUE(PasswordsSent().empty());
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:SYSTEM.INF"), 1u) << "no further try";
}

TEST_F(ConnectTest, ARememberedTypedPasswordIsWrittenBackIntoAnEmptyBuffer) {
  Lock("abc");
  person.answers = {Types("abc", true)};
  // Room for eight characters and the NUL. The empty text is what sends Unlock to the dialog.
  char password[9] = {};
  EXPECT_EQ(link().Unlock(password, sizeof password), 1);
  EXPECT_STREQ(password, "abc");
  // Not ticked: the buffer stays empty.
  Lock("xyz");
  person.answers = {Types("xyz", false)};
  // Starts the count again together with the new list of answers.
  person.password_showings = 0;
  char other[9] = {};
  EXPECT_EQ(link().Unlock(other, sizeof other), 1);
  EXPECT_STREQ(other, "");
}

TEST_F(ConnectTest, APasswordLeavesNoCopyInThePacketsOrTheTrace) {
  Lock("s3cr3tpw");
  std::vector<uint8_t> traced;
  SetTraceHook([&](int, const uint8_t* bytes, uint16_t count, uint8_t) { traced.insert(traced.end(), bytes, bytes + count); });
  char password[] = "s3cr3tpw";
  EXPECT_EQ(link().Unlock(password, sizeof password), 1);
  // The hook refers to a local vector, so it is taken off before that goes away.
  SetTraceHook({});
  const std::string secret = "s3cr3tpw";
  auto holds_secret = [&](const uint8_t* begin, const uint8_t* end) {
    return std::search(begin, end, secret.begin(), secret.end()) != end;
  };
  // Comes first because the two checks after it prove something only if the password did travel,
  // and travelled readable.
  ASSERT_TRUE(holds_secret(peer->written().data(), peer->written().data() + peer->written().size()))
      << "the organiser got it";
  EXPECT_FALSE(holds_secret(traced.data(), traced.data() + traced.size())) << "the trace";
  const auto& image = link().TxPacket->Image();
  EXPECT_FALSE(holds_secret(image.data(), image.data() + image.size())) << "the transmit packet";
}

TEST_F(ConnectTest, TheOutcomeSaysWhyAConnectGaveWhatItGave) {
  const auto no_answer_to = [this](const std::string& verb) {
    const auto locked = organiser->fallback;
    // Wraps the fallback as it stands at this moment, so it must be called after Lock.
    organiser->fallback = [locked, verb](const std::string& command) -> std::optional<Bytes> {
      if (command.rfind(verb, 0) == 0) return std::nullopt;  // its ACK alone
      return locked(command);
    };
  };
  const struct {
    const char* what;
    const char* secret;  // the organiser's password; empty: not locked
    std::function<void()> arrange;
    std::vector<std::function<void(TPasswordDlg&)>> person;
    int16_t result;
    // Seven of the rows give 0; this value is what tells them apart. A later event wins: a refusal
    // followed by Cancel ends as DialogCancelled.
    ConnectOutcome outcome;
  } cases[] = {
      {"not locked", "", [] {}, {}, 1, ConnectOutcome::In},
      {"unlocked", "rightpw", [] {}, {Types("rightpw", false)}, 1, ConnectOutcome::In},
      {"no enquiry answered", "", [this] { peer->SetResponder([](FakeOrganiser&, const SeenPacket&) {}); }, {}, 0,
       ConnectOutcome::NoAnswer},
      {"the status lost", "", [&] { no_answer_to("SYSTEM RECEIVE STATUS "); }, {}, 0, ConnectOutcome::NoStatus},
      {"no scratch file for the status", "", [this] { SetEnv(ScratchFolderVariable, (dir() / "missing").string()); }, {}, 2,
       ConnectOutcome::NoScratchFile},
      {"refused", "rightpw", [] {}, {Types("wrong1", false), Types("wrong2", false), Types("wrong3", false)}, 0,
       ConnectOutcome::Refused},
      {"refused, then Cancel", "rightpw", [] {}, {Types("wrong1", false)}, 0, ConnectOutcome::DialogCancelled},
      {"an empty password typed", "rightpw", [] {}, {Types("", false), Types("", false), Types("", false)}, 0,
       ConnectOutcome::NoPassword},
      {"no reply to the password", "rightpw", [&] { no_answer_to("SYSTEM SEND PASSWORD "); },
       {Types("rightpw", false), Types("rightpw", false), Types("rightpw", false)}, 0, ConnectOutcome::NoReply},
      // The dialog's view is the silent one, which answers Cancel without asking anyone.
      {"no prompt", "rightpw", [] { SetDialogViewsForTesting(DialogViews{}); }, {}, 0, ConnectOutcome::NoPrompt},
  };
  const std::string tmpdir = (dir() / "tmp").string();
  // The "no prompt" row has to stay last: it replaces the dialog views, and nothing in the loop
  // puts them back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lock(c.secret);
    ForgetRememberedPassword();
    PasswordEntry = {};  // no password accepted before: a Cancel sends nothing
    person.answers = c.person;
    person.password_showings = 0;
    c.arrange();
    EXPECT_EQ(link().Connect(), c.result);
    EXPECT_EQ(link().LastConnectOutcome, c.outcome);
    // Undoes what arrange may have changed: the scratch folder, the responder and, with a new
    // organiser, the fallback and the recorded commands.
    SetEnv(ScratchFolderVariable, tmpdir);
    peer->SetResponder({});
    organiser = std::make_unique<CommandOrganiser>(*peer);
  }
}

TEST_F(ConnectTest, TheSystemFileThatAnUnlockReadIsKeptElseItIsFetched) {
  Lock("rightpw");
  char password[] = "rightpw";
  ASSERT_EQ(link().Unlock(password, sizeof password), 1);
  std::string content;
  EXPECT_EQ(link().SystemFile(content), 1);
  EXPECT_EQ(content, "SYS") << "the bytes behind the image header";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:SYSTEM.INF"), 1u) << "the copy of the unlock";

  // Drops the kept copy, so the next SystemFile has to ask the organiser again.
  link().ForgetSystemFile();
  // A set answer takes precedence over the fallback that Lock installed.
  organiser->Answer("FILE RECEIVE S1:SYSTEM.INF", BytesOf("E02 no system file"));
  EXPECT_EQ(link().SystemFile(content), 1);
  EXPECT_EQ(content, "E02 no system file") << "an answer without a header, whole";
  EXPECT_EQ(organiser->CountOf("FILE RECEIVE S1:SYSTEM.INF"), 2u);
}

TEST_F(ConnectTest, AStatusThatCannotBeReadCountsAsUnlocked) {
  // G is no hex digit, so there is no status to read.
  organiser->Answer("SYSTEM RECEIVE STATUS S1:", BytesOf("0G\r"));
  EXPECT_EQ(link().Connect(), 1);
  // The status command alone: neither the system file nor a password follows.
  EXPECT_EQ(organiser->commands().size(), 1u);
  // Would mean locked if the CR were there.
  organiser->Answer("SYSTEM RECEIVE STATUS S1:", BytesOf("01"));
  EXPECT_EQ(link().Connect(), 1) << "no CR";
  EXPECT_EQ(organiser->commands().size(), 2u);
}

}  // namespace
}  // namespace tidelnk::test
