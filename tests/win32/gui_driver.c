/* Shows one of TIDELNK.DLL's windows for gui_test.py, which looks at it and presses its
 * buttons under Xvfb: "get" waits for a transfer in the receive dialog, "send" sends a file
 * at the line rate in the transmit dialog, "password" unlocks a locked organiser with the
 * password dialog, "config" runs the configuration dialog, "message FILE" restores a backup
 * that does not exist, whose message stays up until FILE appears: then IRCANCEL, from
 * another thread, closes it.  It prints "shown" once the call is about to show its window,
 * and at its end the call's result and IRCANCELLED. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include "tidelnk/tidelnk.h"
#include "tidelnk/tidelnk_ext.h"

static const char* cancel_file;

/* Presses IRCANCEL once cancel_file exists. */
static DWORD WINAPI CancelOnFile(LPVOID unused) {
  (void)unused;
  while (GetFileAttributesA(cancel_file) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  IRCANCEL();
  return 0;
}

static void Sim(const char* request, char* answer, size_t size) {
  printf("sim %s\n", request);
  fflush(stdout);
  if (fgets(answer, (int)size, stdin) == NULL) answer[0] = '\0';
  answer[strcspn(answer, "\r\n")] = '\0';
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  const char* mode = argc > 1 ? argv[1] : "get";
  char answer[MAX_PATH + 8];
  Sim(strcmp(mode, "send") == 0 ? "start" : "start --unpaced", answer, sizeof answer);
  if (strncmp(answer, "ok ", 3) != 0) return 2;
  char path[MAX_PATH];
  GetTempPathA(sizeof path, path);
  strncat(path, "tidelnk-gui.bin", sizeof path - strlen(path) - 1);
  IROPEN();
  int16_t result = -1;
  if (strcmp(mode, "get") == 0) {
    IRSETPROGRESS(0, 0, "MEMO.TXT");
    printf("shown\n");
    result = IRGET(path);
  } else if (strcmp(mode, "send") == 0) {
    FILE* file = fopen(path, "wb");
    for (int i = 0; i < 40000; ++i) fputc(i & 0xFF, file);
    fclose(file);
    IRSENDCOMMAND("DATA SEND", 0);
    printf("shown\n");
    result = IRSENDFILE(path, 0);
  } else if (strcmp(mode, "password") == 0) {
    Sim("lock Zaurus", answer, sizeof answer);
    char password[9] = "";
    printf("shown\n");
    result = IRPASSWORD(password);
  } else if (strcmp(mode, "config") == 0) {
    printf("shown\n");
    IRSHOWCONFIG();
    result = 1;
  } else if (strcmp(mode, "message") == 0 && argc > 2) {
    cancel_file = argv[2];
    HANDLE thread = CreateThread(NULL, 0, CancelOnFile, NULL, 0, NULL);
    printf("shown\n");
    result = IRRESTORE("Z:\\no-such-folder\\no-such.bak");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  printf("result %d cancelled %d\n", result, IRCANCELLED());
  IRCLOSE();
  DeleteFileA(path);
  Sim("stop", answer, sizeof answer);
  return 0;
}
