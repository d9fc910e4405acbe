// The subcommands.  Each adder puts its subcommand (or a family of them) into
// the tool's parser and returns it; main() gives each its group in --help.
#pragma once

#include <CLI/CLI.hpp>

#include "tool.h"

namespace tidelnk::cli {

// Everyday jobs.
CLI::App* AddDir(CLI::App& app, Tool& tool);      // organiser_file_commands.cpp
CLI::App* AddFetch(CLI::App& app, Tool& tool);    // fetch_command.cpp
CLI::App* AddSend(CLI::App& app, Tool& tool);     // send_command.cpp
CLI::App* AddBackup(CLI::App& app, Tool& tool);   // backup_command.cpp
CLI::App* AddRestore(CLI::App& app, Tool& tool);  // organiser_file_commands.cpp

// Backup files, without an organiser (backup_file_commands.cpp).
CLI::App* AddBackupList(CLI::App& app, Tool& tool);
CLI::App* AddBackupExtract(CLI::App& app, Tool& tool);
CLI::App* AddVerify(CLI::App& app, Tool& tool);

// The organiser.
CLI::App* AddOnline(CLI::App& app, Tool& tool);    // link_commands.cpp
CLI::App* AddConnect(CLI::App& app, Tool& tool);   // link_commands.cpp
CLI::App* AddInfo(CLI::App& app, Tool& tool);      // info_command.cpp
CLI::App* AddPassword(CLI::App& app, Tool& tool);  // link_commands.cpp
CLI::App* AddWait(CLI::App& app, Tool& tool);      // transfer_commands.cpp
CLI::App* AddError(CLI::App& app, Tool& tool);     // link_commands.cpp
CLI::App* AddTransfer(CLI::App& app, Tool& tool);  // transfer_commands.cpp

// Settings (settings_commands.cpp).
CLI::App* AddConfig(CLI::App& app, Tool& tool);
CLI::App* AddModel(CLI::App& app, Tool& tool);
CLI::App* AddPorts(CLI::App& app, Tool& tool);

// Raw commands.
CLI::App* AddReceive(CLI::App& app, Tool& tool);      // transfer_commands.cpp
CLI::App* AddQuery(CLI::App& app, Tool& tool);        // link_commands.cpp
CLI::App* AddSendCommand(CLI::App& app, Tool& tool);  // link_commands.cpp

}  // namespace tidelnk::cli
