/* Runs a console program in a console of its own and presses Ctrl-C in that console when
 * told: console_ctrl PROGRAM [ARG...].  Each line "ctrl-c" on this program's standard input
 * sends CTRL_C_EVENT to every process of the console (GenerateConsoleCtrlEvent), as a
 * person's Ctrl-C does; this program itself lets it pass.  PROGRAM gets this program's
 * standard output and error, and NUL as its input; the exit status is PROGRAM's. */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static BOOL WINAPI LetPass(DWORD event) {
  (void)event;
  return TRUE;
}

/* The command line of the program: each argument quoted, as the C library splits it. */
static size_t Put(wchar_t* line, size_t at, size_t room, wchar_t c, size_t count) {
  for (size_t n = 0; n < count && at + 2 < room; ++n) line[at++] = c;
  return at;
}

static void Append(wchar_t* line, size_t room, const wchar_t* argument) {
  size_t at = wcslen(line);
  if (at > 0) at = Put(line, at, room, L' ', 1);
  at = Put(line, at, room, L'"', 1);
  for (const wchar_t* c = argument;; ++c) {
    size_t slashes = 0;
    while (*c == L'\\') {
      ++slashes;
      ++c;
    }
    if (*c == L'\0') {
      at = Put(line, at, room, L'\\', slashes * 2);
      break;
    }
    if (*c == L'"') {
      at = Put(line, at, room, L'\\', slashes * 2 + 1);
    } else {
      at = Put(line, at, room, L'\\', slashes);
    }
    at = Put(line, at, room, *c, 1);
  }
  at = Put(line, at, room, L'"', 1);
  line[at] = L'\0';
}

/* Reads the lines of `input` and presses Ctrl-C for each "ctrl-c". */
static DWORD WINAPI Requests(LPVOID input) {
  char request[64];
  for (;;) {
    DWORD length = 0;
    DWORD one = 0;
    char c = 0;
    while (length + 1 < sizeof request && ReadFile((HANDLE)input, &c, 1, &one, NULL) && one == 1 && c != '\n') {
      request[length++] = c;
    }
    request[length] = '\0';
    if (strncmp(request, "ctrl-c", 6) == 0 && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
      fprintf(stderr, "console_ctrl: GenerateConsoleCtrlEvent failed: error %lu\n", GetLastError());
    }
    if (one == 0) return 0;
  }
}

static HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = NULL;
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return NULL;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

int wmain(int argc, wchar_t** argv) {
  static wchar_t line[32768];
  HANDLE output, error, input, nul;
  STARTUPINFOW start;
  PROCESS_INFORMATION child;
  DWORD status = 1;
  if (argc < 2) {
    fprintf(stderr, "usage: console_ctrl PROGRAM [ARG...]\n");
    return 2;
  }
  /* The pipes of the caller stay this program's and the child's streams. */
  output = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  error = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  input = GetStdHandle(STD_INPUT_HANDLE);
  FreeConsole();
  if (!AllocConsole()) {
    fprintf(stderr, "console_ctrl: no console: error %lu\n", GetLastError());
    return 2;
  }
  SetConsoleCtrlHandler(LetPass, TRUE);
  nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  for (int n = 1; n < argc; ++n) Append(line, sizeof line / sizeof line[0], argv[n]);
  ZeroMemory(&start, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = Inheritable(nul);
  start.hStdOutput = output;
  start.hStdError = error;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &child)) {
    fprintf(stderr, "console_ctrl: cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  /* The requests come on the caller's pipe, read by a thread of their own while the child runs. */
  CreateThread(NULL, 0, Requests, input, 0, NULL);
  WaitForSingleObject(child.hProcess, INFINITE);
  GetExitCodeProcess(child.hProcess, &status);
  return (int)status;
}
