// The one interface between the library and its GUI plugin (libtidelnk-gtk.so),
// which the library loads at run time only when windows are wanted.  The
// library is built with hidden symbols, so the plugin calls nothing of it by
// name: it gets what a window shows as plain data, reports what the person
// does through the function objects it is handed, and offers its windows and
// its blocking step through virtual functions.  Both sides are built together
// from this header; the version guards against a stray plugin.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace tidelnk::gui {

inline constexpr int PluginAbiVersion = 3;
inline constexpr const char* PluginEntrySymbol = "tidelnk_gui_plugin";
inline constexpr const char* PluginFileName = "libtidelnk-gtk.so";

// Captions mark an access key with "&", as the models do.
struct ProgressFace {
  bool transmit = false;  // the transmit dialog (gauge, close box that hides); else receive
  std::string caption;
  std::string status;     // the receive dialog's Label1, the transmit dialog's BlockN
  std::string retries;    // the transmit dialog's Msg
  int gauge = 0;          // the transmit dialog's gauge
  std::string banner;
  // What a person looks for besides the controls.
  std::string title;   // the file and its place in the job, or what the dialog waits for
  std::string detail;  // the seconds waited, or bytes done of the total, the rate and the time left, or what to do
  int percent = -1;    // of the file's total, on the receive dialog's bar; -1 not known
  std::string job;     // the share of a job of known bytes and its time left (a restore's, on the transmit dialog)
};

struct PasswordFace {
  std::string caption, prompt, unlock, cancel, remember;
  std::string text;  // typed at an earlier showing
  bool remember_ticked = false;
};

struct ConfigFace {
  std::string caption, model_label, port_label, ok;
  std::vector<std::string> models;
  std::vector<std::string> ports;  // with the device each opens, and whether it is missing
  int model_index = -1;
  std::string model_text;
  int port_index = -1;
  std::string port_text;
  std::string port_problem;
  // The device of the port: the serial ports that are there, and the one it opens.
  std::string device_label;
  std::vector<std::string> devices;
  int device_index = -1;
  std::string device_text;
  std::string device_note;  // said below it when that device is missing
};

enum class MessageKind { Warning, Error, Information, Confirmation };

struct MessageFace {
  MessageKind kind = MessageKind::Information;
  std::string caption, text, ok;
};

// What the person does.  The plugin calls these from inside its blocking step.
struct ProgressEvents {
  std::function<void()> cancel;
};
struct PasswordEvents {
  // The text (wiped by the plugin afterwards) and the box as the button was pressed.
  std::function<void(const std::string& text, bool remember)> unlock;
  std::function<void(const std::string& text, bool remember)> cancel;
};
struct ConfigEvents {
  std::function<void(int index, const std::string& text)> model_changed;
  std::function<void(int index, const std::string& text)> port_changed;
  // An item picked, or a path typed and entered (index -1); not each key of it.
  std::function<void(int index, const std::string& text)> device_changed;
  std::function<void()> ok;
};
struct MessageEvents {
  std::function<void()> closed;
};

// A window on the screen; destroying it takes it off at once.
class Window {
 public:
  virtual ~Window() = default;
};

class ProgressWindow : public Window {
 public:
  virtual void Update(const ProgressFace& face) = 0;
};

class ConfigWindow : public Window {
 public:
  // What a change made: the ports' devices, the device list and the port's problem (the
  // model and the port as the person left them).  Shown once the change's event returns.
  virtual void Update(const ConfigFace& face) = 0;
};

class Plugin {
 public:
  // Blocks in the toolkit's main context, with the loop's descriptors among its sources.
  virtual platform::BlockingStep& Step() = 0;
  virtual std::unique_ptr<ProgressWindow> OpenProgress(const ProgressFace& face, ProgressEvents events) = 0;
  virtual std::unique_ptr<Window> OpenPassword(const PasswordFace& face, PasswordEvents events) = 0;
  virtual std::unique_ptr<ConfigWindow> OpenConfig(const ConfigFace& face, ConfigEvents events) = 0;
  virtual std::unique_ptr<Window> OpenMessage(const MessageFace& face, MessageEvents events) = 0;

 protected:
  ~Plugin() = default;  // lives as long as the process
};

// The plugin's one export (PluginEntrySymbol): its Plugin, or null when it cannot run
// here (another version, no display).  The thread that calls it owns the windows.
using PluginEntry = Plugin* (*)(int abi_version);

}  // namespace tidelnk::gui
