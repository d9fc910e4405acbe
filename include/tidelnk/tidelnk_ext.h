/*
 * Extensions of the tidelnk interface for programs on Linux (and, where they apply, on
 * Windows, with the calling convention of tidelnk.h's functions, callbacks included).
 *
 * The library's calls wait for the organiser on the caller's thread.  While
 * they wait they serve the library's event loop; these functions let the
 * caller put its own file descriptors (on Windows its handles) into that loop, post the quit message
 * that ends the program from inside a wait, press Cancel without a person,
 * and watch every packet.
 *
 * The dialogs (progress, password, configuration, messages) are shown as
 * TIDELNK_UI says: "gui" windows, "tty" (a progress line on stderr, prompts
 * on /dev/tty, Ctrl-C for Cancel) or "none" (nothing shown: a password is not
 * asked for, a message is passed over).  Without it: windows where a display
 * is there and the GUI plugin (libtidelnk-gtk.so, in the folder "tidelnk"
 * beside the library, or the file TIDELNK_GUI_PLUGIN names) loads, else the
 * terminal where stdin is one, else none.
 */
#ifndef TIDELNK_TIDELNK_EXT_H
#define TIDELNK_TIDELNK_EXT_H

#include "tidelnk/tidelnk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event bits for IRWATCHFD, as poll() has them. */
#define IR_FD_READABLE 0x001
#define IR_FD_WRITABLE 0x004
#define IR_FD_ERROR 0x008
#define IR_FD_HANGUP 0x010

typedef void(TIDELNK_CALL *IRWATCHPROC)(int fd, int16_t ready_events, void *user);

/* Calls `proc` whenever `fd` is ready for one of `events` (errors are always reported),
 * during the library's waits and whenever the library serves its loop.  A descriptor that
 * hangs up (IR_FD_HANGUP) is reported once and then no longer watched, so that it cannot
 * keep a core busy; IRUNWATCHFD of its id is then harmless.  The callback may call the
 * library, except to close or reopen the link while a wait runs (refused with 0).  Returns
 * a watch id above 0, or 0 when fd is not an open descriptor or proc is NULL.  On Windows
 * it always returns 0: a descriptor of the C library is nothing a wait can take there, and
 * each module may have a C library of its own; watch a handle with IRWATCHHANDLE. */
TIDELNK_API int32_t TIDELNK_CALL IRWATCHFD(int fd, int16_t events, IRWATCHPROC proc, void *user);
/* Ends a watch; safe from inside its own callback. */
TIDELNK_API void TIDELNK_CALL IRUNWATCHFD(int32_t watch_id);

#if defined(_WIN32)
/* Windows: `handle` is a HANDLE (void * here, so that this header needs no windows.h). */
typedef void(TIDELNK_CALL *IRWATCHHANDLEPROC)(void *handle, void *user);

/* Calls `proc` whenever `handle` is signalled (an event, a semaphore, a console's input, a
 * process or thread that has ended: any handle that WaitForMultipleObjects takes), during
 * the library's waits and whenever the library serves its loop, as IRWATCHFD does for a
 * descriptor on Linux.  The wait that reports an auto-reset event or a semaphore takes its
 * signal; a handle that stays signalled (a manual-reset event, an ended process) is
 * reported at every turn of the loop until the callback resets it or ends the watch.  End
 * the watch before closing the handle: Windows may give its value to another object at
 * once (a handle found closed in a wait is no longer watched).  The callback may call the
 * library, except to close or reopen the link while a wait runs (refused with 0).  Returns
 * a watch id above 0, or 0 when handle is NULL or not open or proc is NULL. */
TIDELNK_API int32_t TIDELNK_CALL IRWATCHHANDLE(void *handle, IRWATCHHANDLEPROC proc, void *user);
/* Ends a watch of IRWATCHHANDLE; safe from inside its own callback. */
TIDELNK_API void TIDELNK_CALL IRUNWATCHHANDLE(int32_t watch_id);
#endif

/* Why the serial port failed: after IROPEN returned 0, or after calls failed because the
 * device went away (a USB adaptor pulled out).  Writes one line into `text` (at most
 * size - 1 characters and a NUL), such as "cannot open /dev/ttyUSB0: Permission denied",
 * and returns the system's error number (errno: EACCES, EBUSY for a port in use, ENOENT for
 * a device that does not exist, EIO for one that went away), -1 for a failure without one,
 * or 0 with an empty text when the last open succeeded and the port is still there. */
TIDELNK_API int32_t TIDELNK_CALL IRPORTERROR(char *text, int32_t size);

/* Chooses the serial port number (1 to 4: COM1 to COM4; in TIDELNK.DLL 1 to 255: COM1 to
 * COM255) as the configuration dialog does:
 * closes the link (writing the settings), stores the number, writes the settings and opens
 * the link on the new port.  1 when it is open; 0 when that port cannot be opened (the
 * number is kept all the same) or the call is refused (from inside a wait, or another
 * thread than the link's); 2 when the settings file cannot be written (IRSETTINGSERROR says
 * why): the number is kept in memory and the link is opened on it all the same (IRPORTERROR
 * says whether that worked), but the file keeps the old one; 3 for a number out of range. */
TIDELNK_API int16_t TIDELNK_CALL IRSETPORT(int16_t port);
/* The configured serial port number (1 to 4, in TIDELNK.DLL 1 to 255; another number opens
 * COM1), read from the settings file when no settings have been read yet. */
TIDELNK_API int16_t TIDELNK_CALL IRGETPORT(void);
/* Names the device that COM`port` (1 to 9) opens, in the settings file's [Devices]
 * section: a path such as /dev/serial/by-id/usb-...; an empty text removes it.  The
 * environment variable TIDELNK_COMn, when set, still goes first.  1 written, 2 the settings
 * file cannot be written, 3 an argument out of range or a path with a line break. */
TIDELNK_API int16_t TIDELNK_CALL IRSETDEVICE(int16_t port, const char *device);

/* The device that COM`port` (1 to 9) opens now, into `text` (at most size - 1 characters
 * and a NUL): TIDELNK_COMn when it is set, else the device the settings file's [Devices]
 * section names for it (IRSETDEVICE), else /dev/ttyS<port - 1>.  Reads the settings file
 * when no settings have been read yet.  1 written; 0 with an empty text when the path does
 * not fit; 3 for a port out of range, a NULL text or a size below 1. */
TIDELNK_API int16_t TIDELNK_CALL IRGETDEVICE(int16_t port, char *text, int32_t size);
/* Where the device of COM`port` (1 to 9) comes from, as IRGETDEVICE finds it: */
#define IR_DEVICE_FROM_ENVIRONMENT 1 /* TIDELNK_COMn */
#define IR_DEVICE_FROM_SETTINGS 2    /* the settings file's [Devices] section (IRSETDEVICE) */
#define IR_DEVICE_DEFAULT 3          /* neither: /dev/ttyS<port - 1>, which nobody chose */
/* One of the three; 0 for a port out of range.  Reads the settings file when no settings
 * have been read yet. */
TIDELNK_API int16_t TIDELNK_CALL IRDEVICESOURCE(int16_t port);
/* 1 when the settings hold a remembered password that this user's key opens (the one that
 * IRCONNECT offers a locked organiser before asking), else 0 (also when the key file may not
 * be used: IRSETTINGSERROR then says why).  Reads the settings file when no settings have
 * been read yet. */
TIDELNK_API int16_t TIDELNK_CALL IRPASSWORDREMEMBERED(void);
/* Forgets the remembered password: it is wiped from memory and the settings file is
 * written without it (an empty "PW" value, also where the file held one that could not be
 * opened); the port, the model and the devices stay.  1 written; 2 the settings file cannot
 * be written (IRSETTINGSERROR says why; the password is forgotten in memory all the same);
 * 0 refused (from inside a wait, or another thread than the link's). */
TIDELNK_API int16_t TIDELNK_CALL IRFORGETPASSWORD(void);

/* Why the last read or the last write of the settings file failed, or the last use of the
 * key that seals the remembered password, whichever came later: one line into `text` (at
 * most size - 1 characters and a NUL), such as "cannot write
 * /home/ann/.config/tidelnk/TIDELNK.INI: Read-only file system", "cannot read ...:
 * Permission denied" or "cannot use the key file /home/ann/.local/share/tidelnk/secret.key:
 * it is not private (mode 0644); chmod 600 ... makes it private" (the remembered password
 * is then kept, unused, until the key file is mended), and the system's error number
 * (errno), -1 for a failure without one (no settings folder, a password that could not be
 * sealed, a key file or folder that others may read or write), or 0 with an empty text
 * when none of them failed, or none was made.  The settings are
 * read by IROPEN, IRGETPORT, IRGETDEVICE, IRPASSWORDREMEMBERED and the configuration
 * dialog (a file that cannot be read gives the defaults; a missing one is no failure), and
 * written by IRCLOSE, IRSETPORT, IRSETDEVICE, IRFORGETPASSWORD and the dialog. */
TIDELNK_API int32_t TIDELNK_CALL IRSETTINGSERROR(char *text, int32_t size);
/* The path of the settings file TIDELNK.INI into `text` (at most size - 1 characters and
 * a NUL): 1, or 0 with an empty text when there is no settings folder (no home). */
TIDELNK_API int16_t TIDELNK_CALL IRSETTINGSPATH(char *text, int32_t size);

/* Whether the organiser's answer to the last directory listing (IRDIR, or the listing of
 * IRBACKUP) arrived whole: 1 whole; 0 when it broke off, was abandoned or cancelled, never
 * came, or could not be kept, when no listing was made since the library started, and
 * during (and after) an IRBACKUP that made none.  IRDIR writes the names that arrived either
 * way; only a whole answer is the organiser's list of files. */
TIDELNK_API int16_t TIDELNK_CALL IRLISTCOMPLETE(void);
/* Whether `line`, a line of a listing file (without its CR LF), names a file of the
 * organiser: 1, or 0 for an empty line (two NULs in a row in the organiser's answer), the
 * end mark 1Ah alone (the answer of an organiser without files), or NULL.  IRBACKUP fetches
 * the lines that name a file. */
TIDELNK_API int16_t TIDELNK_CALL IRLISTEDFILE(const char *line);

/* The result of IRRECEIVEIMAGE for an answer that is no file image. */
#define IR_NOT_AN_IMAGE 4

/* IRRECEIVEFILE for a command whose answer is one file image, such as "FILE RECEIVE
 * S1:MEMO.TXT": the answer into `path` (created, or emptied), taking no more than the
 * image's header says, the header, its L bytes and the end mark, and the rest of the last
 * block (FFFFh) when an organiser fills it.  An answer that begins with no image header,
 * or carries bytes beyond that, is ended there with CAN and gives IR_NOT_AN_IMAGE; `path`
 * then holds the blocks before the one that showed it.  Otherwise as IRRECEIVEFILE: 1
 * complete (whether the L bytes all came, the header and the file's length tell), 0 no
 * answer, broken off or cancelled, 2 `path` cannot be created or written, 3 a command
 * longer than 511 characters or NULL. */
TIDELNK_API int16_t TIDELNK_CALL IRRECEIVEIMAGE(const char *command, const char *path);
/* IRRECEIVEIMAGE of the organiser's file `name` ("MEMO.TXT" on drive S1:, or "S2:NOTES.TXT"),
 * with the file receive command of the model in force ("FILE RECEIVE 0200 " for model 1,
 * "FILE RECEIVE " for every other): its file image into `path`.  The results of
 * IRRECEIVEIMAGE; 3 also for a name that cannot head an image (1 to 19 characters behind
 * the drive, no blank) or NULL, and then nothing is sent.  A file the organiser does not
 * have gives 0 with `path` empty: IRERROR then has the organiser's words for it. */
TIDELNK_API int16_t TIDELNK_CALL IRFETCHIMAGE(const char *name, const char *path);
/* Sends the plain local file `path` to the organiser as its file `name` ("MEMO.TXT" on drive
 * S1:, or "S2:NOTES.TXT"): the file send command of the model in force, then the file as an
 * image (its name and length, its bytes and the end mark 1Ah) that the library makes in a
 * scratch file.  1 sent and taken; 0 not taken, failed or cancelled; 2 `path` cannot be
 * opened or read (nothing is sent) or no scratch file can be made; 3 a name of no file that
 * can be sent whole (1 to 15 characters behind the drive, no blank: the name and blank of a
 * longer one would begin the file), a file of more than FFFFFFh bytes (an image's length has
 * 24 bits), a model of 10 or more, or NULL; nothing is sent then. */
TIDELNK_API int16_t TIDELNK_CALL IRSENDASFILE(const char *path, const char *name);

/* What the last IRCONNECT or IRPASSWORD came to (IRCONNECTOUTCOME), so that a caller can
 * tell why it gave 0.  Of the up to three tries of an unlock, the last tells. */
#define IR_CONNECT_NONE 0             /* no IRCONNECT or IRPASSWORD since the library started */
#define IR_CONNECT_IN 1               /* not locked (or its status could not be read), or unlocked */
#define IR_CONNECT_NO_ANSWER 2        /* the organiser did not answer the enquiry */
#define IR_CONNECT_NO_STATUS 3        /* it answered, but its status did not arrive */
#define IR_CONNECT_REFUSED 4          /* locked, and it refused the password */
#define IR_CONNECT_NO_REPLY 5         /* locked, and its reply to the password did not arrive */
#define IR_CONNECT_NO_PASSWORD 6      /* locked, and an empty password was typed */
#define IR_CONNECT_DIALOG_CANCELLED 7 /* locked, and Cancel was pressed in the password dialog */
#define IR_CONNECT_NO_PROMPT 8        /* locked, and no password dialog could be shown (TIDELNK_UI=none,
                                         or the terminal view without a controlling terminal) */
#define IR_CONNECT_CANCELLED 9        /* the call was cancelled (IRCANCELLED says 1) */
#define IR_CONNECT_NO_SCRATCH_FILE 10 /* no scratch file could hold an answer (the result was 2) */
/* One of the IR_CONNECT_ values above, of the last of these calls alone: one that never
 * reached the organiser leaves IR_CONNECT_NONE (no open link) or IR_CONNECT_CANCELLED (a
 * cancel came before it began).  IRBACKUP connects first, and so sets it too. */
TIDELNK_API int16_t TIDELNK_CALL IRCONNECTOUTCOME(void);

/* The organiser's system file, S1:SYSTEM.INF, into `text` (at most size - 1 characters and
 * a NUL): its bytes behind the file image header, or the whole answer when it begins with
 * none, up to the first NUL.  The copy that the unlock of the last IRCONNECT or IRPASSWORD
 * read (an unlock reads it before each try), else it is fetched now (IRCONNECT reads none
 * from an organiser that is not locked); IROPEN and IRCLOSE forget the copy.  1 it came
 * whole; 0 no answer, broken off, cancelled, or no open link, with an empty text; 2 no
 * scratch file can be made; 3 a NULL text or a size below 1. */
TIDELNK_API int16_t TIDELNK_CALL IRSYSTEMFILE(char *text, int32_t size);

/* Posts the quit message: the next wait of the library that meets it ends the program
 * with `exit_code`, as a quit message met in a wait always does.  The library's scratch
 * files ("SL" files in TMPDIR) are removed before the program ends. */
TIDELNK_API void TIDELNK_CALL IRPOSTQUIT(int16_t exit_code);

/* Cancels the call that talks to the organiser and runs now, and presses the Cancel of the
 * dialog that is up, whichever view shows it (windows, the terminal, or none with
 * TIDELNK_UI=none).  The cancel holds until that call returns: the operation in progress
 * ends as after a click on Cancel (the organiser is told CAN), every later dialog of the
 * call starts cancelled (a password dialog is not shown, a message not shown), the walks of
 * IRBACKUP and IRRESTORE stop before their next file, and waits that show no dialog (an
 * enquiry) end at once; the call returns 0 (unless its work was done before the cancel
 * came) and IRCANCELLED says 1.  With TIDELNK_UI=none it is the only way to stop an IRGET
 * that waits.
 *
 * Returns 1 when it reached a running call.  0 when none runs: the cancel is then kept for
 * the next call that talks to the organiser on the link's thread, which it cancels at its
 * start: that call sends nothing (but the CAN of a file announced and not sent, see
 * IRSENDCOMMAND), returns 0 at once, and IRCANCELLED says 1.  A cancel that comes as a call
 * returns, too late for it, is kept so too.  Only that next call takes a kept cancel:
 * IROPEN, IRCLOSE and the calls that do not talk to the organiser leave it, and a second
 * IRCANCEL keeps no second one.  A dialog up outside a call (a message of the configuration
 * dialog) takes the request alone: it is closed, and nothing is kept.
 *
 * Safe to call from a signal handler (it is async-signal-safe), from another thread, and
 * from an IRWATCHFD callback: it only records the request and wakes the library's loop, and
 * the cancel is made on the link's thread, at the loop's next turn or as the next call
 * starts. */
TIDELNK_API int16_t TIDELNK_CALL IRCANCEL(void);
/* 1 when the last call that talks to the organiser (or the one running) was cancelled: by
 * IRCANCEL (also one made before the call began), by Ctrl-C in the terminal view, or by
 * the Cancel of a progress window (the transmit or the receive dialog); else 0.  A program
 * tells a cancel from a failure by it, since both return 0. */
TIDELNK_API int16_t TIDELNK_CALL IRCANCELLED(void);
/* An IRWATCHPROC that turns a Ctrl-C into IRCANCEL: for a wake-up descriptor to which a
 * signal handler writes the number of each signal it caught as one byte (a self-pipe, such
 * as Python's signal.set_wakeup_fd), opened non-blocking.  It reads what waits there and
 * calls IRCANCEL when SIGINT is among it.  `user` is NULL, or points to an int holding a
 * descriptor (or -1) to which the bytes read are passed on, so that a wake-up descriptor of
 * the program's own misses no signal.  Watch it with IRWATCHFD(fd, IR_FD_READABLE,
 * IRINTERRUPTWATCH, user) for as long as a call may run; no code of the program runs in
 * the callback, so a language that runs its own signal handlers later (Python) does so once
 * the call has returned. */
TIDELNK_API void TIDELNK_CALL IRINTERRUPTWATCH(int fd, int16_t ready_events, void *user);

/* Names what the transfers that follow carry, for their progress (the line at a terminal,
 * the windows): the file `name`, and file `number` of `count` in a job of several (0 and 0
 * outside one, count 0 when not known).  It holds for every transfer until the next call,
 * so set it just before the call that moves the file and take it back right after: NULL
 * or "" takes it back, and a send is then named by what it carries while a receive of no
 * name (a status, a listing) leaves no line of its own.  The figures count the file itself:
 * of an answer that begins with a file image header, the bytes behind the header, of the
 * length that the header gives.  IRBACKUP and IRRESTORE name their own files while they
 * run.  1; 3 when number or count is below 0 or number is above a count that is not 0; 0
 * from another thread than that of the open link. */
TIDELNK_API int16_t TIDELNK_CALL IRSETPROGRESS(int16_t number, int16_t count, const char *name);

/* direction 0: to the organiser, 1: from it.  For sent packets `outcome` is the control
 * code or 255 for a data packet; for received bytes it is what the read recorded (a code,
 * 255 for a data packet, 0 for none).  The argument of a password command is masked.
 * direction 2: a note of the serial driver as text (not NUL-terminated), outcome 0: what it
 * could not have of the device but carried on without, such as a driver that refuses low
 * latency. */
typedef void(TIDELNK_CALL *IRTRACEPROC)(int16_t direction, const uint8_t *bytes, uint16_t count, uint8_t outcome,
                            void *user);
/* Installs the trace callback; NULL removes it. */
TIDELNK_API void TIDELNK_CALL IRSETTRACE(IRTRACEPROC proc, void *user);

#ifdef __cplusplus
}
#endif

#endif /* TIDELNK_TIDELNK_EXT_H */
