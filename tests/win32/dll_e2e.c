/* A Windows program that uses TIDELNK.DLL as any caller does: loaded with LoadLibrary, every
 * export found by its ordinal and by its name with GetProcAddress, then transfers with the
 * organiser of tidelnk-sim (through sim_relay.py, on the port that TIDELNK_COM1 names):
 * backups and restores in both command sets, data records sent and fetched, a transfer the
 * organiser starts, a block refused with NAK and sent again, a block that never comes and is
 * asked for again, a cancel from another thread, one from a handle of the program's that
 * the library watches in its wait, and a port number above 9 that opens its own COMn.  Each check that fails prints a line
 * starting "FAIL"; the exit status is the number of failures. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tidelnk/tidelnk.h"

typedef int16_t(TIDELNK_CALL* NoArgs)(void);
typedef int16_t(TIDELNK_CALL* OnePath)(const char*);
typedef int16_t(TIDELNK_CALL* CommandFlag)(const char*, int16_t);
typedef int16_t(TIDELNK_CALL* PathType)(const char*, int16_t);
typedef int16_t(TIDELNK_CALL* TwoTexts)(const char*, const char*);
typedef void(TIDELNK_CALL* SetModel)(int16_t);
typedef int16_t(TIDELNK_CALL* Transfer)(uint16_t, uint16_t, const char*, const char*);
typedef int16_t(TIDELNK_CALL* Wep)(int16_t);
typedef int16_t(TIDELNK_CALL* Cancel)(void);
typedef void(TIDELNK_CALL* WatchProc)(void*, void*);
typedef int32_t(TIDELNK_CALL* WatchHandle)(void*, WatchProc, void*);
typedef void(TIDELNK_CALL* Unwatch)(int32_t);
typedef int16_t(TIDELNK_CALL* SetPort)(int16_t);

static int failures = 0;

#define CHECK(condition, ...)                    \
  do {                                           \
    if (!(condition)) {                          \
      printf("FAIL line %d: ", __LINE__);        \
      printf(__VA_ARGS__);                       \
      printf("\n");                              \
      ++failures;                                \
    }                                            \
  } while (0)

/* The exports at ordinals 1 to 19, in the header's order. */
static const char* const names[] = {"IRONLINE", "IROPEN", "IRCLOSE", "IRCONNECT", "IRSENDFILE", "IRSENDCOMMAND",
                                    "IRRECEIVEFILE", "IRDIR", "IRBACKUP", "IRRESTORE", "IRSETMODEL", "IRGETMODEL",
                                    "IRFILETRANSFER", "IRGET", "IRQUERYTOBUFF", "IRERROR", "IRPASSWORD",
                                    "IRSHOWCONFIG", "WEP"};

typedef void (*AnyFunction)(void);

static HMODULE dll;
static AnyFunction by_ordinal[20];

/* GetProcAddress's FARPROC as a function pointer that any export's type is cast from. */
static AnyFunction Found(FARPROC proc) { return (AnyFunction)(void (*)(void))proc; }

static AnyFunction Export(const char* name) {
  AnyFunction proc = Found(GetProcAddress(dll, name));
  CHECK(proc != NULL, "no export named %s", name);
  return proc;
}

/* One request to the relay, and its answer without the line end. */
static void Sim(const char* request, char* answer, size_t size) {
  printf("sim %s\n", request);
  fflush(stdout);
  if (fgets(answer, (int)size, stdin) == NULL) answer[0] = '\0';
  answer[strcspn(answer, "\r\n")] = '\0';
}

static void SimOk(const char* request) {
  char answer[512];
  Sim(request, answer, sizeof answer);
  CHECK(strncmp(answer, "ok", 2) == 0, "sim %s: %s", request, answer);
}

static char root[MAX_PATH];

static void StartSim(const char* args) {
  char request[256];
  char answer[MAX_PATH + 8];
  snprintf(request, sizeof request, "start %s", args);
  Sim(request, answer, sizeof answer);
  CHECK(strncmp(answer, "ok ", 3) == 0, "the sim did not start: %s", answer);
  snprintf(root, sizeof root, "%s", answer + 3);
}

static void InRoot(char* path, const char* name) { snprintf(path, MAX_PATH, "%s\\%s", root, name); }

static char work[MAX_PATH];

static void Local(char* path, const char* name) { snprintf(path, MAX_PATH, "%s\\%s", work, name); }

/* `size` bytes of a pattern of its own for each `seed`. */
static void WritePattern(const char* path, size_t size, unsigned seed) {
  FILE* file = fopen(path, "wb");
  for (size_t i = 0; i < size; ++i) fputc((int)((i * 131 + seed * 7 + (i >> 8)) & 0xFF), file);
  fclose(file);
}

static long ReadAll(const char* path, unsigned char** bytes) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return -1;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  *bytes = malloc((size_t)size + 1);
  const size_t got = fread(*bytes, 1, (size_t)size, file);
  fclose(file);
  return (long)got;
}

static int SameFiles(const char* a, const char* b) {
  unsigned char *x = NULL, *y = NULL;
  const long nx = ReadAll(a, &x);
  const long ny = ReadAll(b, &y);
  const int same = nx >= 0 && nx == ny && memcmp(x, y, (size_t)nx) == 0;
  free(x);
  free(y);
  return same;
}

static void FindEveryExport(void) {
  for (int ordinal = 1; ordinal <= 19; ++ordinal) {
    by_ordinal[ordinal] = Found(GetProcAddress(dll, (LPCSTR)(ULONG_PTR)ordinal));
    CHECK(by_ordinal[ordinal] != NULL, "no export at ordinal %d", ordinal);
    CHECK(by_ordinal[ordinal] == Export(names[ordinal - 1]), "ordinal %d is not %s", ordinal, names[ordinal - 1]);
  }
  static const char* const extensions[] = {"IRWATCHFD", "IRUNWATCHFD", "IRPOSTQUIT", "IRSETTRACE", "IRPORTERROR",
                                           "IRCANCEL", "IRSETPORT", "IRGETPORT", "IRSETDEVICE", "IRSETTINGSERROR",
                                           "IRSETTINGSPATH", "IRLISTCOMPLETE", "IRCANCELLED", "IRSETPROGRESS",
                                           "IRINTERRUPTWATCH", "IRLISTEDFILE", "IRGETDEVICE",
                                           "IRPASSWORDREMEMBERED", "IRFORGETPASSWORD", "IRRECEIVEIMAGE",
                                           "IRFETCHIMAGE", "IRSENDASFILE", "IRCONNECTOUTCOME", "IRSYSTEMFILE",
                                           "IRDEVICESOURCE", "IRWATCHHANDLE", "IRUNWATCHHANDLE"};
  for (size_t i = 0; i < sizeof extensions / sizeof extensions[0]; ++i) (void)Export(extensions[i]);
  CHECK(GetProcAddress(dll, "_IRONLINE@0") == NULL && GetProcAddress(dll, "IRONLINE@0") == NULL,
        "a decorated name is exported");
}

/* A backup of the sim's files in one command set, restored into a fresh organiser. */
static void BackupAndRestore(int16_t model, unsigned seed) {
  const char* const files[] = {"MEMO.TXT", "PLAN.BIN", "NOTES.TXT"};
  const size_t sizes[] = {700, 3000, 1};
  char path[MAX_PATH], backup[MAX_PATH], again[MAX_PATH], original[MAX_PATH];
  StartSim("--unpaced");
  for (int i = 0; i < 3; ++i) {
    InRoot(path, files[i]);
    WritePattern(path, sizes[i] + seed, seed + (unsigned)i);
  }
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  ((SetModel)by_ordinal[11])(model);
  Local(backup, model == 1 ? "zr.bak" : "iq.bak");
  CHECK(((OnePath)by_ordinal[9])(backup) == 1, "IRBACKUP with model %d", model);
  ((NoArgs)by_ordinal[3])();

  /* The backup's files go back to an organiser without them, byte for byte. */
  char first_root[MAX_PATH];
  snprintf(first_root, sizeof first_root, "%s", root);
  StartSim("--unpaced");
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  ((SetModel)by_ordinal[11])(model);
  CHECK(((OnePath)by_ordinal[10])(backup) == 1, "IRRESTORE with model %d", model);
  ((NoArgs)by_ordinal[3])();
  for (int i = 0; i < 3; ++i) {
    InRoot(again, files[i]);
    snprintf(original, sizeof original, "%s\\%s", first_root, files[i]);
    CHECK(SameFiles(original, again), "%s after a backup and a restore with model %d", files[i], model);
  }
}

/* Data records both ways: sent as they are, fetched as the organiser keeps them. */
static void DataRecords(int16_t model, unsigned seed) {
  char sent[MAX_PATH], stored[MAX_PATH], got[MAX_PATH], kept[MAX_PATH];
  StartSim("");  /* at the line rate */
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  ((SetModel)by_ordinal[11])(model);
  Local(sent, "records.box");
  WritePattern(sent, 2500 + seed, seed);
  CHECK(((Transfer)by_ordinal[13])(1, 0, sent, "") == 1, "IRFILETRANSFER send with model %d", model);
  InRoot(stored, "DATA.BOX");
  CHECK(SameFiles(sent, stored), "the records sent with model %d", model);
  InRoot(kept, "MEMO.IDX");
  WritePattern(kept, 900 + seed, seed + 1);
  Local(got, "memo.idx");
  CHECK(((Transfer)by_ordinal[13])(0, 0, got, "MEMO") == 1, "IRFILETRANSFER fetch with model %d", model);
  CHECK(SameFiles(kept, got), "the records fetched with model %d", model);
  ((NoArgs)by_ordinal[3])();
}

/* A transfer the organiser starts, with `fault` armed first. */
static void Pushed(const char* fault, unsigned seed) {
  char pushed[MAX_PATH], got[MAX_PATH], request[64];
  StartSim("--unpaced");
  InRoot(pushed, "PUSHED.BIN");
  WritePattern(pushed, 5000 + seed, seed);
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  if (fault != NULL) {
    snprintf(request, sizeof request, "fault %s", fault);
    SimOk(request);
  }
  SimOk("push PUSHED.BIN");
  Local(got, "pushed.bin");
  CHECK(((OnePath)by_ordinal[14])(got) == 1, "IRGET with %s", fault != NULL ? fault : "no fault");
  CHECK(SameFiles(pushed, got), "the pushed file with %s", fault != NULL ? fault : "no fault");
  ((NoArgs)by_ordinal[3])();
}

/* A block refused with NAK goes again, and the file arrives whole. */
static void RefusedBlock(void) {
  char sent[MAX_PATH], stored[MAX_PATH];
  StartSim("--unpaced");
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  Local(sent, "refused.bin");
  WritePattern(sent, 3000, 11);
  CHECK(((CommandFlag)by_ordinal[6])("DATA SEND", 0) == 1, "IRSENDCOMMAND");
  SimOk("fault nak@2");
  CHECK(((PathType)by_ordinal[5])(sent, 0) == 1, "IRSENDFILE after a NAK");
  InRoot(stored, "DATA.BOX");
  CHECK(SameFiles(sent, stored), "the file sent after a NAK");
  ((NoArgs)by_ordinal[3])();
}

static Cancel cancel_call;

static DWORD WINAPI CancelLater(LPVOID unused) {
  (void)unused;
  Sleep(1500);
  cancel_call();
  return 0;
}

/* IRCANCEL from another thread ends a wait for a transfer that never comes. */
static void CancelledWait(void) {
  char got[MAX_PATH];
  StartSim("--unpaced");
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  cancel_call = (Cancel)Export("IRCANCEL");
  HANDLE thread = CreateThread(NULL, 0, CancelLater, NULL, 0, NULL);
  Local(got, "never.bin");
  CHECK(((OnePath)by_ordinal[14])(got) == 0, "IRGET cancelled");
  CHECK(((Cancel)Export("IRCANCELLED"))() == 1, "IRCANCELLED after the cancel");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  ((NoArgs)by_ordinal[3])();
}

static HANDLE pressed;
static DWORD main_thread;
static int watched_calls;

static DWORD WINAPI PressLater(LPVOID unused) {
  (void)unused;
  Sleep(1500);
  SetEvent(pressed);
  return 0;
}

/* Called by the library in its wait, on the thread that waits. */
static void TIDELNK_CALL OnPressed(void* handle, void* user) {
  ++watched_calls;
  CHECK(handle == pressed && user == &watched_calls, "the watch's handle and user");
  CHECK(GetCurrentThreadId() == main_thread, "the watch's callback on another thread than the wait's");
  ResetEvent(handle);
  cancel_call();
}

/* An event of the program's, watched with IRWATCHHANDLE, is served inside the library's
 * wait: its callback cancels an IRGET that waits for a transfer that never comes. */
static void WatchedHandle(void) {
  char got[MAX_PATH];
  StartSim("--unpaced");
  CHECK(((NoArgs)by_ordinal[2])() == 1, "IROPEN");
  cancel_call = (Cancel)Export("IRCANCEL");
  pressed = CreateEventA(NULL, TRUE, FALSE, NULL);
  main_thread = GetCurrentThreadId();
  CHECK(((WatchHandle)Export("IRWATCHHANDLE"))(NULL, OnPressed, NULL) == 0, "IRWATCHHANDLE of no handle");
  const int32_t watch = ((WatchHandle)Export("IRWATCHHANDLE"))(pressed, OnPressed, &watched_calls);
  CHECK(watch > 0, "IRWATCHHANDLE");
  HANDLE thread = CreateThread(NULL, 0, PressLater, NULL, 0, NULL);
  Local(got, "pressed.bin");
  CHECK(((OnePath)by_ordinal[14])(got) == 0, "IRGET cancelled from the watch");
  CHECK(((Cancel)Export("IRCANCELLED"))() == 1, "IRCANCELLED after the watch's cancel");
  CHECK(watched_calls == 1, "the watch was called %d times", watched_calls);
  ((Unwatch)Export("IRUNWATCHHANDLE"))(watch);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(pressed);
  ((NoArgs)by_ordinal[3])();
}

/* The port number of the settings opens its own COMn, also above COM9: the relay's port
 * (COM33 or above), by its number alone. */
static void PortAboveCom9(void) {
  const char* com = getenv("TIDELNK_COM1");
  const char* digits = com != NULL ? strstr(com, "COM") : NULL;
  CHECK(digits != NULL, "no port from the relay in TIDELNK_COM1");
  if (digits == NULL) return;
  const int16_t number = (int16_t)atoi(digits + 3);
  StartSim("--unpaced");
  SetPort set_port = (SetPort)Export("IRSETPORT");
  CHECK(set_port(0) == 3 && set_port(256) == 3, "port numbers out of range");
  CHECK(set_port(number) == 1, "IRSETPORT(%d) opens COM%d", number, number);
  CHECK(((NoArgs)Export("IRGETPORT"))() == number, "IRGETPORT after IRSETPORT(%d)", number);
  CHECK(((NoArgs)by_ordinal[1])() == 1, "IRONLINE on COM%d", number);
  /* The sim ends once the line is closed: the number goes back to 1 for the runs to come,
   * whether or not COM1 opens by then. */
  ((NoArgs)by_ordinal[3])();
  const int16_t back = set_port(1);
  CHECK(back == 0 || back == 1, "IRSETPORT(1) after IRCLOSE: %d", back);
  CHECK(((NoArgs)Export("IRGETPORT"))() == 1, "IRGETPORT after IRSETPORT(1)");
  ((NoArgs)by_ordinal[3])();
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  dll = LoadLibraryA(argc > 1 ? argv[1] : "TIDELNK.DLL");
  if (dll == NULL) {
    printf("FAIL: TIDELNK.DLL does not load (error %lu)\n", GetLastError());
    return 1;
  }
  GetTempPathA(sizeof work, work);
  snprintf(work + strlen(work), sizeof work - strlen(work), "tidelnk-e2e-%lu", GetCurrentProcessId());
  CreateDirectoryA(work, NULL);
  SetCurrentDirectoryA(work);  /* a backup leaves its listing "organize.dir" here */

  FindEveryExport();
  if (failures == 0) {
    BackupAndRestore(1, 1);
    BackupAndRestore(0, 2);
    DataRecords(1, 3);
    DataRecords(0, 4);
    Pushed(NULL, 5);
    Pushed("drop@2", 6);
    RefusedBlock();
    CancelledWait();
    WatchedHandle();
    PortAboveCom9();
  }
  SimOk("stop");
  CHECK(((Wep)by_ordinal[19])(0) == 1, "WEP");
  printf("%d failures\n", failures);
  return failures;
}
