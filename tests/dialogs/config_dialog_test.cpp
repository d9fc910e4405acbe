// The configuration dialog's model on a link with a fake port: what it shows
// from the settings file, and that each choice takes effect at once.
#include "dialogs/config_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "dialogs/views.h"
#include "link/link_object.h"
#include "link/port_factory.h"
#include "settings/settings.h"
#include "support/temp_folder.h"

namespace tidelnk {
namespace {

using test::ScopedEnv;
using test::TempFolder;

// A port that opens, and tells when it is closed.
class FakePort final : public SerialPort {
 public:
  explicit FakePort(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
  // Runs at the moment the link frees the port, which lets a test look at the settings file in the
  // middle of a close.
  ~FakePort() override { on_close_(); }
  void Write(const uint8_t*, uint16_t) override {}
  uint16_t Read(uint8_t*, uint16_t) override { return 0; }
  void SetOnReceive(ReceiveEvent) override {}
  bool PortError() const override { return false; }
  bool Gone() const override { return false; }

 private:
  std::function<void()> on_close_;
};

class ConfigDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notes each port number asked for, so a test can tell whether the link was opened, and on
    // which port.
    SetPortFactory([this](uint16_t port) {
      opened_.push_back(port);
      // What the file holds at the moment the port closes: CloseLink saves before it frees.
      return std::make_unique<FakePort>([this] { file_at_close_.push_back(FileText()); });
    });
  }
  void TearDown() override {
    // Must happen here and not in the link's destructor: file_at_close_ is declared after link_
    // and is destroyed before it, so a port closed later would write into a dead vector. The
    // factory also holds this fixture's address, and the views and Settings are global, so all are
    // reset for the next test.
    link_.CloseLink();
    SetPortFactory({});
    SetDialogViewsForTesting(std::nullopt);
    Settings = {};
  }

  void WriteFile(const std::string& text) const { std::ofstream(dir_.path() / "TIDELNK.INI") << text; }
  // A missing file reads as empty text, which the no-file case relies on.
  std::string FileText() const {
    std::ifstream in(dir_.path() / "TIDELNK.INI");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The newline keeps ComPort=1 from matching ComPort=12. Only the end of the line is fixed; the
  // text may start anywhere.
  bool FileHas(const std::string& line) const { return FileText().find(line + "\n") != std::string::npos; }

  // Declared first because the paths below are built from it, and destroyed last, after the link
  // and the variables that use it.
  TempFolder dir_{"tidelnk-config-"};
  ScopedEnv config_dir_{"TIDELNK_CONFIG_DIR", dir_.path().string()};
  ScopedEnv key_dir_{"TIDELNK_KEY_DIR", (dir_.path() / "keys").string()};
  ScopedEnv com1_{"TIDELNK_COM1", std::nullopt};
  ScopedEnv com2_{"TIDELNK_COM2", std::nullopt};
  ScopedEnv com4_{"TIDELNK_COM4", std::nullopt};
  TIrLink link_;
  std::vector<uint16_t> opened_;
  std::vector<std::string> file_at_close_;
};

TEST_F(ConfigDialog, OpensOnTheSettingsOfTheFileAndChangesNothing) {
  const struct {
    const char* file;  // nullptr: no settings file
    // The port number less one; 7 is not in the list and gives -1. With nothing selected the text
    // is the control's own name.
    int port_index;
    const char* port_text;
    // The list runs against the model numbers: model 1 is item 0 and model 0 is item 1. Model -1
    // selects nothing.
    int model_index;
    const char* model_text;
  } cases[] = {
      {nullptr, 0, "Com 1", -1, "cmbModel"},
      {"[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=0\n", 1, "Com 2", 1, "IQ or ZQ with IR Port"},
      {"[I/O]\nComPort=7\n[Organizer]\nOrganizerModel=1\n", -1, "cmbComPort", 0, "ZR 5000 Zaurus"},
      {"[I/O]\nComPort=4\n[Organizer]\nOrganizerModel=-1\n", 3, "Com 4", -1, "cmbModel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "no file");
    std::filesystem::remove(dir_.path() / "TIDELNK.INI");
    if (c.file != nullptr) WriteFile(c.file);
    // A model that no row's file holds, so a dialog that copied its settings to the link would
    // show up.
    link_.Model = 9;
    TForm1 form(link_, nullptr);
    EXPECT_EQ(form.cmbComPort.ItemIndex, c.port_index);
    EXPECT_EQ(form.cmbComPort.Text, c.port_text);
    EXPECT_EQ(form.cmbModel.ItemIndex, c.model_index);
    EXPECT_EQ(form.cmbModel.Text, c.model_text);
    EXPECT_EQ(FileText(), c.file != nullptr ? c.file : "") << "opening the dialog writes nothing";
    EXPECT_EQ(link_.Model, 9) << "nor touches the link";
    EXPECT_TRUE(opened_.empty());
  }
  // Holds the -1 of the last row's file, the one the last form read.
  EXPECT_EQ(Settings.OrganizerModel, -1) << "the settings in memory are the file's";
}

TEST_F(ConfigDialog, ShowsTheDeviceThatEachPortOpens) {
  WriteFile("[I/O]\nComPort=1\n[Devices]\nCOM2=/dev/ttyUSB7\n");
  ScopedEnv com3("TIDELNK_COM3", "/dev/pts/41");
  TForm1 form(link_, nullptr);
  // The system's own device where nothing names another.
#if defined(_WIN32)
  EXPECT_EQ(form.PortDevices, (std::vector<std::string>{"\\\\.\\COM1", "/dev/ttyUSB7", "/dev/pts/41", "\\\\.\\COM4"}));
#else
  EXPECT_EQ(form.PortDevices, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB7", "/dev/pts/41", "/dev/ttyS3"}));
#endif
}

TEST_F(ConfigDialog, ShowsAPortWhoseDeviceIsMissingAsMissing) {
  const std::string there = (dir_.path() / "ttyUSB7").string();
  const std::string gone = (dir_.path() / "ttyUSB9").string();
  std::ofstream(there) << "";
  WriteFile("[I/O]\nComPort=2\n[Devices]\nCOM1=" + there + "\nCOM2=" + gone + "\n");
  ScopedEnv com3("TIDELNK_COM3", (dir_.path() / "pts-41").string());
  ScopedEnv com4("TIDELNK_COM4", there);
  TForm1 form(link_, nullptr);
  EXPECT_EQ(form.PortDeviceThere, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(form.PortCaption(0), "Com 1  " + there);
  EXPECT_EQ(form.PortCaption(1), "Com 2  " + gone + "  (missing)");
  EXPECT_EQ(form.cmbDevice.Text, gone) << "the device of the port selected";
  EXPECT_EQ(form.cmbDevice.ItemIndex, -1) << "it is none of the ports that are there";
}

// Device paths as a person gives them on Linux; on Windows a port's device is a COM port,
// whose names the next test covers.
#if !defined(_WIN32)
TEST_F(ConfigDialog, ADeviceChoiceIsKeptForThePortAtOnceAndTheLinkOpensOnIt) {
  const std::string stable = (dir_.path() / "by-id" / "usb-Prolific_USB-Serial_Controller-if00-port0").string();
  const std::string usb = (dir_.path() / "ttyUSB0").string();
  const std::string builtin = (dir_.path() / "ttyS4").string();
  SetSerialDeviceFinderForTesting([&] {
    return std::vector<platform::SerialDevice>{{usb, {stable}}, {builtin, {}}};
  });
  WriteFile("[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=0\n");
  TForm1 form(link_, nullptr);
  EXPECT_EQ(form.cmbDevice.Items, (std::vector<std::string>{stable, usb, builtin}))
      << "each port that is there, by its stable name first";
  EXPECT_EQ(form.cmbDevice.Text, "/dev/ttyS1");

  const struct {
    const char* what;
    int index;              // an item picked, or -1 with `text` typed
    std::string text;
    std::string kept;       // the device in the file's [Devices] for COM2 ("": no change)
    std::string shown;      // the device that COM2 opens afterwards
    const char* problem;    // the start of PortProblem
  } choices[] = {
      {"an item picked", 0, stable, stable, stable, ""},
      {"a path typed, with blanks around it", -1, "  /dev/serial/by-id/usb-FTDI-port0 \n",
       "/dev/serial/by-id/usb-FTDI-port0", "/dev/serial/by-id/usb-FTDI-port0", ""},
      {"a path that is not whole", -1, "ttyUSB0", "", "/dev/serial/by-id/usb-FTDI-port0",
       "give the device's whole path"},
      {"nothing: the port's own device back", -1, "", "COM2=\n", "/dev/ttyS1", ""},
  };
  size_t opens = 0;
  for (const auto& c : choices) {
    SCOPED_TRACE(c.what);
    const std::string before = FileText();
    form.cmbDevice.ItemIndex = c.index;
    form.cmbDevice.Text = c.text;
    form.cmbDeviceChange();
    if (c.kept.empty()) {
      EXPECT_EQ(FileText(), before) << "nothing is kept";
      EXPECT_EQ(opened_.size(), opens) << "nor the link touched";
    } else {
      EXPECT_NE(FileText().find(c.kept.find('=') != std::string::npos ? c.kept : "COM2=" + c.kept + "\n"),
                std::string::npos)
          << "in the file at once: " << FileText();
      EXPECT_EQ(opened_.size(), ++opens);
      EXPECT_EQ(opened_.back(), 2) << "opened again on the port selected";
      EXPECT_TRUE(link_.IsOpen());
    }
    EXPECT_EQ(form.PortDevices[1], c.shown);
    EXPECT_EQ(form.PortProblem.rfind(c.problem, 0), 0u) << form.PortProblem;
  }
  EXPECT_TRUE(FileHas("ComPort=2"));
  EXPECT_TRUE(FileHas("OrganizerModel=0")) << "the other settings stay";
  SetSerialDeviceFinderForTesting(nullptr);
}

TEST_F(ConfigDialog, ADeviceThatCannotBeKeptOrIsOverriddenSaysSo) {
  WriteFile("[I/O]\nComPort=1\n");
  {
    // The variable names the device of COM1 for this run: the choice is for later runs.
    ScopedEnv com1("TIDELNK_COM1", "/dev/pts/77");
    TForm1 form(link_, nullptr);
    form.cmbDevice.Text = "/dev/ttyUSB3";
    form.cmbDeviceChange();
    EXPECT_TRUE(FileHas("COM1=/dev/ttyUSB3"));
    EXPECT_EQ(form.PortProblem, "kept for later runs; this run opens /dev/pts/77");
  }
  // A settings folder that cannot be made (a file stands in its way), for root as for anyone.
  std::ofstream(dir_.path() / "not-a-folder") << "";
  TForm1 form(link_, nullptr);
  ScopedEnv unwritable("TIDELNK_CONFIG_DIR", (dir_.path() / "not-a-folder" / "config").string());
  form.cmbDevice.Text = "/dev/ttyUSB4";
  form.cmbDeviceChange();
  EXPECT_EQ(form.PortProblem.rfind("the device could not be kept (cannot write " + (dir_.path() / "not-a-folder").string(), 0),
            0u)
      << form.PortProblem;
  EXPECT_TRUE(FileHas("COM1=/dev/ttyUSB3")) << "the file of before is as it was";
}
#endif

TEST(DeviceNames, AWholeNameIsOneThatNamesItsDeviceWhereverAProgramRuns) {
  const struct {
    const char* name;
    bool whole;
  } names[] = {
#if defined(_WIN32)
      {"COM7", true}, {"\\\\.\\COM12", true}, {"C:\\ports\\com7", true}, {"com7x", false}, {"ttyUSB0", false}, {"", false},
#else
      {"/dev/ttyUSB0", true}, {"/dev/serial/by-id/usb-FTDI-port0", true}, {"ttyUSB0", false}, {"dev/ttyS1", false},
      {"", false},
#endif
  };
  for (const auto& n : names) EXPECT_EQ(platform::IsWholeDeviceName(n.name), n.whole) << n.name;
}

TEST_F(ConfigDialog, AModelChoiceTakesEffectInMemoryAtOnceAndNotInTheFile) {
  // Model 5 is the result of none of the picks, so any write to the file would be noticed.
  WriteFile("[I/O]\nComPort=1\n[Organizer]\nOrganizerModel=5\n");
  const struct {
    int index;
    int16_t model;
  } picks[] = {{1, 0}, {0, 1}, {1, 0}, {-1, 1}};
  TForm1 form(link_, nullptr);
  for (const auto& pick : picks) {
    SCOPED_TRACE(pick.index);
    form.cmbModel.ItemIndex = pick.index;
    form.cmbModelChange();
    EXPECT_EQ(link_.GetModel(), pick.model);
    EXPECT_EQ(Settings.OrganizerModel, pick.model);
    EXPECT_TRUE(FileHas("OrganizerModel=5")) << "the file keeps its model until Ok";
  }
}

TEST_F(ConfigDialog, APortChoiceSavesTheSettingsAndReopensTheLinkOnIt) {
  WriteFile("[I/O]\nComPort=1\n[Organizer]\nOrganizerModel=0\n");
  TForm1 form(link_, nullptr);
  // Item 2 plus one is port 3. As the link is closed, this change only opens and adds nothing to
  // file_at_close_.
  form.cmbComPort.ItemIndex = 2;  // "Com 3", the link closed
  form.cmbComPortChange();
  EXPECT_TRUE(FileHas("ComPort=3")) << "in the file at once";
  EXPECT_EQ(opened_, (std::vector<uint16_t>{3}));
  EXPECT_TRUE(link_.IsOpen());

  form.cmbModel.ItemIndex = 0;  // model 1 in memory, then a port with no item selected
  form.cmbModelChange();
  form.cmbComPort.ItemIndex = -1;
  form.cmbComPortChange();
  // The second change is the first to close a port, so there is exactly one snapshot, taken before
  // the new port number reaches the file. The stop here also guards the indexing below.
  ASSERT_EQ(file_at_close_.size(), 1u);
  EXPECT_NE(file_at_close_[0].find("ComPort=3\n"), std::string::npos) << "closing saves the old port first";
  EXPECT_NE(file_at_close_[0].find("OrganizerModel=1\n"), std::string::npos) << "and the model chosen meanwhile";
  // The index -1 plus one is stored as 0 in the file, while the link opens port 1 for it.
  EXPECT_TRUE(FileHas("ComPort=0"));
  EXPECT_EQ(opened_, (std::vector<uint16_t>{3, 1})) << "port 0 opens COM1";
  EXPECT_TRUE(link_.IsOpen());
}

TEST_F(ConfigDialog, OkSavesTheSettingsReadAtOpeningWithoutTouchingTheLinksModel) {
  WriteFile("[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=1\n");
  // Differs from the file's model 1, so the checks can tell the settings, which the dialog reads
  // again, from the link, which it leaves alone.
  link_.SetModel(0);  // IRSETMODEL(0) before the dialog
  struct ClickOk final : ConfigView {
    // Presses Ok from inside the modal call, as a window would, so ShowModal returns with the
    // result already set.
    void ShowModal(TForm1& form) override { form.Button1Click(); }
  };
  TForm1 form(link_, std::make_unique<ClickOk>());
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(Settings.OrganizerModel, 1);
  EXPECT_TRUE(FileHas("OrganizerModel=1"));
  EXPECT_TRUE(FileHas("ComPort=2"));
  EXPECT_EQ(link_.GetModel(), 0) << "until the next IROPEN";
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ConfigDialog, AnErrorWhileTheDialogIsMadeOrShownIsShownOnceAsAWarning) {
  struct Shown {
    std::string text;
    TMsgDlgType type;
  };
  std::vector<Shown> messages;
  struct Recorder final : MessageView {
    // Keeps a reference to the test's list, since the view belongs to the code that shows the
    // message and may be gone before the checks run.
    explicit Recorder(std::vector<Shown>& into) : into_(into) {}
    void ShowModal(const std::string& text, TMsgDlgType type) override { into_.push_back({text, type}); }
    std::vector<Shown>& into_;
  };
  struct Throws final : ConfigView {
    void ShowModal(TForm1&) override { throw std::runtime_error("the window cannot be made"); }
  };
  // The first fails before a view exists, the second while the view is being shown. Both must end
  // inside ShowConfiguration, as an exception that left it would fail the test.
  const std::function<std::unique_ptr<ConfigView>()> failures[] = {
      []() -> std::unique_ptr<ConfigView> { throw std::runtime_error("no view"); },
      [] { return std::make_unique<Throws>(); },
  };
  for (const auto& failure : failures) {
    messages.clear();
    DialogViews views;
    views.config = failure;
    views.message = [&] { return std::make_unique<Recorder>(messages); };
    SetDialogViewsForTesting(views);
    ShowConfiguration(link_);
    // Exactly one message for each failure. The exception's own text is not shown; both give the
    // same general sentence.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "An exception occurred on TIDELNK.DLL");
    EXPECT_EQ(messages[0].type, TMsgDlgType::mtWarning);
    EXPECT_EQ(MessageCaption(messages[0].type), "Warning");
  }
}

}  // namespace
}  // namespace tidelnk
