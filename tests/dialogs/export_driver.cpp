// A program at a terminal that uses libtidelnk.so as a program of its own
// would: it connects, then fetches files, naming each with IRSETPROGRESS, and
// says what came of it on stdout.
//
//   export_driver FOLDER NAME...   (the link on TIDELNK_COM1; the files into FOLDER)
#include <cstdio>
#include <string>

#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: export_driver FOLDER NAME...\n");
    return 2;
  }
  std::printf("open %d\n", IROPEN());
  IRSETMODEL(0);
  std::printf("connect %d\n", IRCONNECT());
  const int count = argc - 2;
  for (int i = 0; i < count; ++i) {
    const std::string name = argv[2 + i];
    std::printf("named %d\n", IRSETPROGRESS(static_cast<int16_t>(i + 1), static_cast<int16_t>(count), name.c_str()));
    const std::string command = "FILE RECEIVE S1:" + name;
    std::printf("fetched %d\n", IRRECEIVEFILE(command.c_str(), (std::string(argv[1]) + "/" + name).c_str()));
  }
  std::printf("unnamed %d\n", IRSETPROGRESS(0, 0, nullptr));
  IRCLOSE();
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
