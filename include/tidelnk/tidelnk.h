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

#if defined(TIDELNK_BUILDING_LIBRARY)
#define TIDELNK_API __attribute__((visibility("default")))
#else
#define TIDELNK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the organiser answers an enquiry within 10 s, else 0. */
TIDELNK_API int16_t IRONLINE(void);
/* Reads the settings and opens the serial port of the configured port
 * number; an open link is closed first.  1 when the port is open; 0 when it
 * cannot be opened (the link then stays closed and IRPORTERROR in
 * tidelnk_ext.h says why), when called from inside a wait of the library (a
 * handler of the caller's), or from another thread than the one that opened
 * the link. */
TIDELNK_API int16_t IROPEN(void);
/* Writes the settings (when they were read since the library started) and
 * releases the port: 1.  Refused with 0, nothing done, when called from
 * inside a wait of the library. */
TIDELNK_API int16_t IRCLOSE(void);
/* Sends a local file as numbered blocks: 1 sent, 0 failed or cancelled,
 * 2 the file cannot be opened.  Type 1 lowers a second byte "I" of the first
 * block; type 2 skips the file's image header up to its first blank. */
TIDELNK_API int16_t IRSENDFILE(const char *path, int16_t type);
/* Sends a command as one block: numbered 1 when flag is 0 (more blocks
 * follow), else FFFFh.  1 accepted, 0 not, 3 longer than 511 characters. */
TIDELNK_API int16_t IRSENDCOMMAND(const char *command, int16_t flag);
/* Chooses the command set: 1 ZR-5000, 0 IQ/ZQ.  Kept in memory; written to
 * the settings file at the next IRCLOSE. */
TIDELNK_API void IRSETMODEL(int16_t model);
/* The model in force, 0 to 255 (the low byte of the last IRSETMODEL or of
 * the model read by IROPEN); 0 before either. */
TIDELNK_API int16_t IRGETMODEL(void);
/* Waits without a time limit for a transfer that the organiser starts, and
 * receives it into path: 1 complete, 0 cancelled or failed, 2 the file
 * cannot be created or written (the transfer is then abandoned). */
TIDELNK_API int16_t IRGET(const char *path);
/* Shows the configuration dialog (model and serial port) until its Ok button
 * closes it.  Each choice takes effect at once: a model in memory, a port by
 * saving the settings and reopening the link on it; Ok saves the settings.
 * Does nothing when called from inside a wait of the library. */
TIDELNK_API void IRSHOWCONFIG(void);
/* Unload step: frees the link object (and a port left open).  Always 1. */
TIDELNK_API int16_t WEP(int16_t arg);

#ifdef __cplusplus
}
#endif

#endif /* TIDELNK_TIDELNK_H */
