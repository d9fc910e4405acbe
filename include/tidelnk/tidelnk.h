/*
 * tidelnk: exchange files and data records with a Sharp organiser over a
 * serial line.
 *
 * Every function runs to completion on the caller's thread; while it waits
 * for the organiser it keeps serving the library's event loop (and, through
 * tidelnk_ext.h, the caller's own sources).  All callers share one link, one
 * set of settings and one link state.
 *
 * Result codes of the functions that return one:
 *   1  success
 *   0  failure: no answer in time, a refusal by the organiser, a cancel by
 *      the user, or a link that is not open
 *   2  a local file cannot be opened or created
 *   3  an argument is out of range
 *
 * Strings are NUL-terminated 8-bit text owned by the caller.
 */
#ifndef TIDELNK_TIDELNK_H
#define TIDELNK_TIDELNK_H

#include <stdint.h>

#if defined(TIDELNK_BUILDING_LIBRARY) && !defined(_WIN32)
#define TIDELNK_API __attribute__((visibility("default")))
#else
#define TIDELNK_API
#endif

/* The calling convention of the functions: on 32-bit Windows the exports of TIDELNK.DLL
 * use WINAPI (stdcall), as Windows libraries do, so that programs that declare them WINAPI
 * (Visual Basic's Declare, Delphi's stdcall) call them correctly; elsewhere it is the
 * system's only one. */
#if defined(_WIN32)
#define TIDELNK_CALL __stdcall
#else
#define TIDELNK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the organiser answers an enquiry within 10 s, else 0. */
TIDELNK_API int16_t TIDELNK_CALL IRONLINE(void);
/* Reads the settings and opens the serial port of the configured port
 * number; an open link is closed first.  1 when the port is open; 0 when it
 * cannot be opened (the link then stays closed and IRPORTERROR in
 * tidelnk_ext.h says why), when called from inside a wait of the library (a
 * handler of the caller's), or from another thread than the one that opened
 * the link. */
TIDELNK_API int16_t TIDELNK_CALL IROPEN(void);
/* Writes the settings (when they were read since the library started) and
 * releases the port: 1.  Refused with 0, nothing done, when called from
 * inside a wait of the library. */
TIDELNK_API int16_t TIDELNK_CALL IRCLOSE(void);
/* Connects: waits up to 36 s for the organiser, reads its status and, when
 * it is locked, unlocks it as IRPASSWORD does with the remembered password
 * (asking the user when there is none or it is refused).  The remembered
 * password is kept sealed, and opened for this unlock alone.  1 connected
 * (and unlocked), 0 no answer, cancelled or not unlocked, 2 no scratch file
 * can be made. */
TIDELNK_API int16_t TIDELNK_CALL IRCONNECT(void);
/* Sends a local file as numbered blocks: 1 sent, 0 failed or cancelled,
 * 2 the file cannot be opened.  Type 1 lowers a second byte "I" of the first
 * block; type 2 skips the file's image header up to its first blank. */
TIDELNK_API int16_t TIDELNK_CALL IRSENDFILE(const char *path, int16_t type);
/* Sends a command as one block: numbered 1 when flag is 0 (more blocks
 * follow), else FFFFh.  1 accepted, 0 not, 3 longer than 511 characters. */
TIDELNK_API int16_t TIDELNK_CALL IRSENDCOMMAND(const char *command, int16_t flag);
/* Sends a command and writes its answer into path (created, or emptied):
 * 1 complete, 0 no answer, broken off or cancelled, 2 the file cannot be
 * created or written (nothing is sent when it cannot be created), 3 a
 * command longer than 511 characters or NULL. */
TIDELNK_API int16_t TIDELNK_CALL IRRECEIVEFILE(const char *command, const char *path);
/* Lists the organiser's files matching pattern (appended to the directory
 * command, e.g. "S1:") into out_path, one name a line (at most 50
 * characters) with CR LF.  Every name that arrived is listed, also of an
 * answer that broke off.  1 written, 0 a model other than 0 and 1 (nothing
 * is sent), 2 the listing file cannot be created or written. */
TIDELNK_API int16_t TIDELNK_CALL IRDIR(const char *pattern, const char *out_path);
/* Backs up every file of drive S1: into path: the file images one behind
 * the other, each whole and headed with the name it was asked for.  Leaves
 * the listing "organize.dir" in the current folder.  1 every listed file is
 * in the backup; 0 no connection, a model other than 0 and 1, a file that
 * could not be fetched after a second try (it is left out, the others are
 * kept; an image of another file counts as a failed fetch), a listing that
 * broke off, a cancel, or a local file that cannot be created or written
 * (2 for a NULL path). */
TIDELNK_API int16_t TIDELNK_CALL IRBACKUP(const char *path);
/* Sends every file image of the backup file path back to the organiser, in
 * order.  1 all sent (the organiser may refuse single files); 0 the file
 * cannot be opened (after a "File not found" message), a cancel, or a
 * damaged image (a bad header, or the file ends inside an image: the whole
 * images before it are sent, no part of it is); 2 no scratch file can be
 * made or written, or path is NULL; 3 a model of 10 or more. */
TIDELNK_API int16_t TIDELNK_CALL IRRESTORE(const char *path);
/* Chooses the command set: 1 ZR-5000, 0 IQ/ZQ.  Kept in memory; written to
 * the settings file at the next IRCLOSE. */
TIDELNK_API void TIDELNK_CALL IRSETMODEL(int16_t model);
/* The model in force, 0 to 255 (the low byte of the last IRSETMODEL or of
 * the model read by IROPEN); 0 before either. */
TIDELNK_API int16_t TIDELNK_CALL IRGETMODEL(void);
/* Moves data records.  direction 1 sends local_path ("ZRDA SEND" or
 * "DATA SEND"; name is not used); 0 and 2 fetch name with ".IDX" appended
 * (name cut to 26 characters) into local_path.  type 0 or 1 (any other
 * value is 1), as for IRSENDFILE.  1 done, 0 failed, refused or cancelled,
 * 2 local_path cannot be opened (nothing is sent) or created, 3 direction
 * of 3 or more, a model of 10 or more, or a NULL name. */
TIDELNK_API int16_t TIDELNK_CALL IRFILETRANSFER(uint16_t direction, uint16_t type, const char *local_path, const char *name);
/* Waits without a time limit for a transfer that the organiser starts, and
 * receives it into path: 1 complete, 0 cancelled or failed, 2 the file
 * cannot be created or written (the transfer is then abandoned). */
TIDELNK_API int16_t TIDELNK_CALL IRGET(const char *path);
/* Sends a command and copies its answer into buffer as text: the bytes
 * before its first NUL, at most 4001, and a NUL; buffer needs room for 4002
 * bytes.  The result as for IRRECEIVEFILE (2: no scratch file can be made,
 * buffer is then empty); 3 a NULL argument.  buffer holds what arrived
 * whatever the result. */
TIDELNK_API int16_t TIDELNK_CALL IRQUERYTOBUFF(const char *command, char *buffer);
/* The organiser's last error text into buffer (room for 4002 bytes), as
 * IRQUERYTOBUFF gives it; "ZRSYST ERROR" for model 1, "SYSTEM ERROR" for
 * any other. */
TIDELNK_API int16_t TIDELNK_CALL IRERROR(char *buffer);
/* Unlocks the organiser: up to three tries, each with the text in password
 * or, when it is empty, with what the user types in the password dialog
 * (Cancel counts as a try).  1 accepted, 0 not (refused, no answer, or
 * cancelled), 2 no scratch file can be made for the organiser's answer,
 * 3 for NULL.  When the user ticked "Remember Password", the accepted
 * password is written back into password, which then needs room for 8
 * characters and a NUL when it was empty.  Only a complete answer that does
 * not begin with "OK" is a refusal: it shows "Password was not accepted."
 * and forgets the remembered password; no answer at all, or a scratch file
 * that cannot be made, keeps it and shows nothing. */
TIDELNK_API int16_t TIDELNK_CALL IRPASSWORD(char *password);
/* Shows the configuration dialog (model and serial port) until its Ok button
 * closes it.  Each choice takes effect at once: a model in memory, a port by
 * saving the settings and reopening the link on it; Ok saves the settings.
 * Where no person can see it (TIDELNK_UI=none, or neither a terminal nor a
 * display) it closes as its Ok does, saving the settings it read.  Whether
 * they were saved: IRSETTINGSERROR in tidelnk_ext.h.  Does nothing when
 * called from inside a wait of the library. */
TIDELNK_API void TIDELNK_CALL IRSHOWCONFIG(void);
/* Unload step: frees the link object (and a port left open).  Always 1. */
TIDELNK_API int16_t TIDELNK_CALL WEP(int16_t arg);

#ifdef __cplusplus
}
#endif

#endif /* TIDELNK_TIDELNK_H */
