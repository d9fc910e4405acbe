// The link object (TIrComm) opened on an in-process fake organiser, on a
// virtual clock, with the settings, the scratch files (TMPDIR) and the current
// folder in a fresh temporary folder.  Every test ends with no scratch file
// left behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_organiser.h"
#include "commands/ir_comm.h"
#include "dialogs/progress_dialogs.h"
#include "dialogs/views.h"
#include "link/link_state.h"
#include "link/port_factory.h"
#include "settings/settings.h"
#include "support/fake_organiser.h"
#include "support/temp_folder.h"
#include "support/virtual_clock.h"

namespace tidelnk::test {

// Plays the person at the password dialog, and counts the messages shown.
struct Person {
  std::vector<std::function<void(TPasswordDlg&)>> answers;  // one for each showing; Cancel after
  // Also the index into answers for the next showing, so showings that end in Cancel count too.
  int password_showings = 0;
  std::vector<std::pair<std::string, TMsgDlgType>> messages;
};

// Opens a link on a fake port for each test and puts the globals back afterwards. The port factory
// sets peer when the link makes its port, so organiser is built last, on that peer. A test then
// scripts the organiser and calls link().
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the system's folder is looked up once, before the first test points TMPDIR into
    // its own folder. Looked up again, it would name a folder that the previous test has deleted.
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    dir_ = MakeTempFolder("tidelnk-commands-" + TestNameForFolder() + "-", base);
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "tmp");
    test::SetEnv("TIDELNK_CONFIG_DIR", (dir_ / "config").string());
    test::SetEnv("TIDELNK_KEY_DIR", (dir_ / "keys").string());
    test::SetEnv(test::ScratchFolderVariable, (dir_ / "tmp").string());
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The port is handed over to the link; peer is a plain pointer to it, good only as long as the
    // port lives.
    SetPortFactory([this](uint16_t) {
      auto fake = std::make_unique<FakeOrganiser>();
      peer = fake.get();
      return fake;
    });
    InstallProgressDialogs();
    DialogViews views;
    // Each dialog gets a fresh view, so what must last between showings is kept in person.
    views.password = [this] { return std::make_unique<PersonAtPasswordDialog>(person); };
    views.message = [this] { return std::make_unique<PersonAtMessage>(person); };
    SetDialogViewsForTesting(views);
    PasswordEntry = {};
    link_ = std::make_unique<TIrComm>();
    link_->OpenLink();
    link_->SetModel(0);
    organiser = std::make_unique<CommandOrganiser>(*peer);
  }

  void TearDown() override {
    organiser.reset();
    link_->CloseLink();
    link_.reset();
    SetDialogViewsForTesting(std::nullopt);
    SetProgressDialogs({}, {});
    SetPortFactory({});
    // Globals outlive the test: a TxCancel left at 1 would stop a restore in the next one.
    Link = LinkState{};
    Settings = SettingsInMemory{};
    PasswordEntry = {};
    std::filesystem::current_path(previous_folder_);
    // Must come before the folder is removed. ADD_FAILURE does not return, so the clean-up below
    // still runs.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "tmp")) {
      ADD_FAILURE() << "left behind in TMPDIR: " << entry.path().filename();
    }
    std::filesystem::remove_all(dir_);
  }

  TIrComm& link() { return *link_; }
  platform::Tick Now() { return platform::EventLoop::Current().Now(); }
  const std::filesystem::path& dir() const { return dir_; }

  std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    // The unnamed stream closes at the end of the statement, so the bytes are written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // A file that cannot be opened reads as empty; a test that must tell the two apart asks
  // exists().
  static Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // i * 31 alone repeats every 256 bytes, which would make all full 512-byte blocks alike.
    // Adding i / 251 shifts them: with seed 1, bytes 0, 256 and 512 are 7, 8 and 9.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return bytes;
  }
  static Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  // Declared before use_clock, which is built on it and so must be destroyed first.
  VirtualClock clock;
  UseVirtualClock use_clock{clock};
  FakeOrganiser* peer = nullptr;
  std::unique_ptr<CommandOrganiser> organiser;
  Person person;

 private:
  class PersonAtPasswordDialog final : public PasswordView {
   public:
    explicit PersonAtPasswordDialog(Person& person) : person_(person) {}
    void ShowModal(TPasswordDlg& dialog) override {
      // The count before the increment is the index: with one answer given, the first showing (0)
      // runs it and the second (1) is cancelled.
      const size_t showing = static_cast<size_t>(person_.password_showings++);
      if (showing < person_.answers.size()) person_.answers[showing](dialog);
      else dialog.CancelBtnClick();
    }

   private:
    Person& person_;
  };
  class PersonAtMessage final : public MessageView {
   public:
    explicit PersonAtMessage(Person& person) : person_(person) {}
    void ShowModal(const std::string& text, TMsgDlgType type) override { person_.messages.emplace_back(text, type); }

   private:
    Person& person_;
  };

  std::unique_ptr<TIrComm> link_;
  std::filesystem::path dir_;
  std::filesystem::path previous_folder_;
};

}  // namespace tidelnk::test
