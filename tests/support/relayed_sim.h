// tidelnk-sim for a Windows program under Wine, through tests/win32/sim_relay.py: the
// program asks for the sim on its standard output and reads the answers on its standard
// input.  The relay has pointed TIDELNK_COM1 at the sim's port already.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tidelnk::test {

class RelayedSim {
 public:
  // Starts a sim that serves a fresh root folder; `root` is given for the same form as
  // SimProcess's and not used: the relay chooses the folder.
  RelayedSim(const std::string&, const std::filesystem::path&, const std::vector<std::string>& extra_args) {
    std::string request = "start";
    for (const auto& arg : extra_args) request += " " + arg;
    const std::string answer = Ask(request);
    if (answer.rfind("ok ", 0) != 0) throw std::runtime_error("the relay started no sim: " + answer);
    root_ = answer.substr(3);
  }
  RelayedSim(const RelayedSim&) = delete;
  RelayedSim& operator=(const RelayedSim&) = delete;
  ~RelayedSim() { (void)Ask("stop"); }

  const std::filesystem::path& root() const { return root_; }
  std::string Control(const std::string& line) { return Ask(line); }

 private:
  static std::string Ask(const std::string& request) {
    std::printf("sim %s\n", request.c_str());
    std::fflush(stdout);
    char answer[1024];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return "";
    std::string text(answer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::filesystem::path root_;
};

}  // namespace tidelnk::test
