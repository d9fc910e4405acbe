"""tidelnk from Python: the library's functions with Python names, and
exceptions for failures.

    import tidelnk
    with tidelnk.Link():              # IROPEN ... IRCLOSE
        tidelnk.set_model(tidelnk.IQ)
        print(tidelnk.list_files())
        tidelnk.backup("organiser.bak")

Every call that fails raises a TidelnkError: LinkError for result 0 (no answer,
a refusal, a cancel), LocalFileError for 2 (a local file cannot be opened or
created), ArgumentError for 3 (an argument out of range), and PortError when
the serial port cannot be opened or went away (its errno and the library's
line).

Ctrl-C (SIGINT) ends any call that talks to the organiser: the library is told
to cancel (the organiser gets CAN), the call returns, and Python's own handler
runs then, raising KeyboardInterrupt as usual.  This works on the main thread,
where Python's signal handlers run, through signal.set_wakeup_fd; a wake-up
descriptor that the program set itself is given back after each call and
passed every signal meanwhile.

The library is found through the environment variable TIDELNK_LIBRARY (a path
to libtidelnk.so), else beside this package where it was installed with the
library, else by the system's search.
"""
import builtins
import ctypes
import os
import signal
import tempfile
import threading

__all__ = [
    "TidelnkError", "LinkError", "LocalFileError", "ArgumentError", "PortError", "ZR5000", "IQ", "Link",
    "open", "close", "online", "connect", "password", "send_command", "send_file", "receive_file", "query",
    "error_text", "directory", "list_files", "backup", "restore", "send_records", "fetch_records", "get",
    "set_model", "get_model", "show_config", "set_port", "set_device", "port_error", "settings_error",
    "set_trace", "cancel", "cancelled", "post_quit",
]

ZR5000 = 1  # the ZR-5000 Zaurus command set
IQ = 0      # the IQ and ZQ command set

_ANSWER_BUFFER = 4002     # IRQUERYTOBUFF and IRERROR: up to 4001 bytes and a NUL
_PASSWORD_BUFFER = 64
_DIRECTION_SEND, _DIRECTION_FETCH = 1, 2


class TidelnkError(Exception):
    """A call of the library failed; `result` is its result code."""

    def __init__(self, message, result=None):
        super().__init__(message)
        self.result = result


class LinkError(TidelnkError):
    """Result 0: the organiser did not answer in time, refused, or the user cancelled."""


class LocalFileError(TidelnkError):
    """Result 2: a local file cannot be opened or created."""


class ArgumentError(TidelnkError):
    """Result 3: an argument is out of range."""


class PortError(TidelnkError):
    """The serial port cannot be opened, or went away: `errno` and the library's `text`."""

    def __init__(self, message, errno, text):
        super().__init__(message, 0)
        self.errno = errno
        self.text = text


def _library_path():
    given = os.environ.get("TIDELNK_LIBRARY")
    if given:
        return given
    try:
        from ._location import LIBRARY
    except ImportError:
        return "libtidelnk.so.0"
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY))


_lib = ctypes.CDLL(_library_path())

_TRACEPROC = ctypes.CFUNCTYPE(None, ctypes.c_int16, ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint16,
                              ctypes.c_uint8, ctypes.c_void_p)
_WATCHPROC = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int16, ctypes.c_void_p)
_FD_READABLE = 0x001


def _declare(name, result, *arguments):
    function = getattr(_lib, name, None)
    if function is not None:
        function.restype = result
        function.argtypes = list(arguments)
    return function


_c_text = ctypes.c_char_p
_IROPEN = _declare("IROPEN", ctypes.c_int16)
_IRCLOSE = _declare("IRCLOSE", ctypes.c_int16)
_IRONLINE = _declare("IRONLINE", ctypes.c_int16)
_IRCONNECT = _declare("IRCONNECT", ctypes.c_int16)
_IRPASSWORD = _declare("IRPASSWORD", ctypes.c_int16, ctypes.c_char_p)
_IRSENDCOMMAND = _declare("IRSENDCOMMAND", ctypes.c_int16, _c_text, ctypes.c_int16)
_IRSENDFILE = _declare("IRSENDFILE", ctypes.c_int16, _c_text, ctypes.c_int16)
_IRRECEIVEFILE = _declare("IRRECEIVEFILE", ctypes.c_int16, _c_text, _c_text)
_IRQUERYTOBUFF = _declare("IRQUERYTOBUFF", ctypes.c_int16, _c_text, ctypes.c_char_p)
_IRERROR = _declare("IRERROR", ctypes.c_int16, ctypes.c_char_p)
_IRDIR = _declare("IRDIR", ctypes.c_int16, _c_text, _c_text)
_IRBACKUP = _declare("IRBACKUP", ctypes.c_int16, _c_text)
_IRRESTORE = _declare("IRRESTORE", ctypes.c_int16, _c_text)
_IRFILETRANSFER = _declare("IRFILETRANSFER", ctypes.c_int16, ctypes.c_uint16, ctypes.c_uint16, _c_text, _c_text)
_IRGET = _declare("IRGET", ctypes.c_int16, _c_text)
_IRSETMODEL = _declare("IRSETMODEL", None, ctypes.c_int16)
_IRGETMODEL = _declare("IRGETMODEL", ctypes.c_int16)
_IRSHOWCONFIG = _declare("IRSHOWCONFIG", None)
_IRSETPORT = _declare("IRSETPORT", ctypes.c_int16, ctypes.c_int16)
_IRSETDEVICE = _declare("IRSETDEVICE", ctypes.c_int16, ctypes.c_int16, _c_text)
_IRPORTERROR = _declare("IRPORTERROR", ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32)
_IRSETTINGSERROR = _declare("IRSETTINGSERROR", ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32)
_IRSETTRACE = _declare("IRSETTRACE", None, _TRACEPROC, ctypes.c_void_p)
_IRCANCEL = _declare("IRCANCEL", ctypes.c_int16)
_IRCANCELLED = _declare("IRCANCELLED", ctypes.c_int16)
_IRPOSTQUIT = _declare("IRPOSTQUIT", None, ctypes.c_int16)
_IRLISTCOMPLETE = _declare("IRLISTCOMPLETE", ctypes.c_int16)
_IRLISTEDFILE = _declare("IRLISTEDFILE", ctypes.c_int16, ctypes.c_char_p)
_IRWATCHFD = _declare("IRWATCHFD", ctypes.c_int32, ctypes.c_int, ctypes.c_int16, _WATCHPROC, ctypes.c_void_p)
_IRUNWATCHFD = _declare("IRUNWATCHFD", None, ctypes.c_int32)
# The library's own watch procedure: no Python code runs while a call waits, so Python's
# signal handler runs once the call has returned, where its KeyboardInterrupt belongs.
_INTERRUPT_WATCH = ctypes.cast(_lib.IRINTERRUPTWATCH, _WATCHPROC)


class _Interruptible:
    """While a call of the library runs on the main thread, a Ctrl-C cancels it: Python's C
    signal handler writes the signal's number to a wake-up descriptor that the library
    watches (IRINTERRUPTWATCH), which calls IRCANCEL.  The program's own wake-up descriptor
    gets every signal passed on, and is given back afterwards."""

    def __enter__(self):
        self._pipe = None
        self._watch = 0
        if threading.current_thread() is not threading.main_thread():
            return self  # Python runs its signal handlers on the main thread alone
        handler = signal.getsignal(signal.SIGINT)
        if handler in (signal.SIG_DFL, signal.SIG_IGN, None):
            return self  # Ctrl-C ends the program, or is ignored: nothing to cancel for
        self._pipe = os.pipe()
        for end in self._pipe:
            os.set_blocking(end, False)
        self._previous = ctypes.c_int(signal.set_wakeup_fd(self._pipe[1], warn_on_full_buffer=False))
        self._watch = _IRWATCHFD(self._pipe[0], _FD_READABLE, _INTERRUPT_WATCH, ctypes.addressof(self._previous))
        return self

    def __exit__(self, *_):
        if self._pipe is None:
            return
        if self._watch > 0:
            _IRUNWATCHFD(self._watch)
        signal.set_wakeup_fd(self._previous.value)
        for end in self._pipe:
            os.close(end)


def _talk(function, *arguments):
    """Calls a function of the library that talks to the organiser: a Ctrl-C cancels it."""
    with _Interruptible():
        return function(*arguments)


def _text(value):
    """Commands and names as the organiser's 8-bit text."""
    return value if isinstance(value, bytes) else value.encode("latin-1")


def _path(value):
    return os.fsencode(value)


def port_error():
    """(errno, text): why the serial port failed, or (0, "") when it is fine."""
    text = ctypes.create_string_buffer(512)
    errno = _IRPORTERROR(text, len(text))
    return errno, text.value.decode(errors="replace")


def _check(result, what):
    if result == 1:
        return
    if result == 0:
        errno, text = port_error()
        if errno != 0:
            raise PortError("%s: the serial port went away (%s)" % (what, text), errno, text)
        raise LinkError("%s: no answer, refused or cancelled" % what, result)
    if result == 2:
        raise LocalFileError("%s: a local file cannot be opened or created" % what, result)
    if result == 3:
        raise ArgumentError("%s: an argument is out of range" % what, result)
    raise TidelnkError("%s: result %d" % (what, result), result)


def open():  # noqa: A001 (the library's own name for it)
    """Reads the settings and opens the configured serial port (IROPEN)."""
    if _IROPEN() != 1:
        errno, text = port_error()
        raise PortError("the serial port cannot be opened (%s)" % (text or "refused"), errno, text)


def close():
    """Writes the settings and releases the port (IRCLOSE)."""
    _IRCLOSE()


class Link:
    """`with Link():` opens the link and closes it on every path."""

    def __enter__(self):
        open()
        return self

    def __exit__(self, *_):
        close()


def online():
    """True when the organiser answers an enquiry within 10 s (IRONLINE)."""
    return _talk(_IRONLINE) == 1


def connect():
    """Waits for the organiser, reads its status and unlocks it when locked (IRCONNECT)."""
    _check(_talk(_IRCONNECT), "connect")


def password(text=""):
    """Unlocks the organiser with `text`, or what the user types when it is empty
    (IRPASSWORD).  Returns the password the library wrote back (when the user asked for it
    to be remembered), else `text`."""
    buffer = ctypes.create_string_buffer(_text(text), max(_PASSWORD_BUFFER, len(_text(text)) + 1))
    try:
        _check(_talk(_IRPASSWORD, buffer), "password")
        return buffer.value.decode("latin-1")
    finally:
        ctypes.memset(buffer, 0, len(buffer))


def send_command(command, last=False):
    """Sends `command` as one block: numbered 1, or FFFFh with `last` (IRSENDCOMMAND)."""
    _check(_talk(_IRSENDCOMMAND, _text(command), 1 if last else 0), "send_command")


def send_file(path, type=0):  # noqa: A002
    """Sends a local file after a command (IRSENDFILE); `type` 1 data records, 2 a file image."""
    _check(_talk(_IRSENDFILE, _path(path), type), "send_file")


def receive_file(command, path):
    """Sends `command` and writes the answer into `path` (IRRECEIVEFILE)."""
    _check(_talk(_IRRECEIVEFILE, _text(command), _path(path)), "receive_file")


def query(command):
    """Sends `command` and returns the answer as text (IRQUERYTOBUFF)."""
    buffer = ctypes.create_string_buffer(_ANSWER_BUFFER)
    _check(_talk(_IRQUERYTOBUFF, _text(command), buffer), "query")
    return buffer.value.decode("latin-1")


def error_text():
    """The organiser's last error text (IRERROR)."""
    buffer = ctypes.create_string_buffer(_ANSWER_BUFFER)
    _check(_talk(_IRERROR, buffer), "error_text")
    return buffer.value.decode("latin-1")


def directory(pattern, out_path):
    """Lists the files matching `pattern` (e.g. "S1:") into `out_path` (IRDIR)."""
    _check(_talk(_IRDIR, _text(pattern), _path(out_path)), "directory")


def list_files(pattern="S1:"):
    """The names of the organiser's files matching `pattern`.  Raises LinkError when the
    organiser's answer broke off (or never came whole): its names are then no list."""
    with tempfile.TemporaryDirectory(prefix="tidelnk-") as folder:
        listing = os.path.join(folder, "listing")
        directory(pattern, listing)
        if _IRLISTCOMPLETE() != 1:
            raise LinkError("list_files: the organiser's file list broke off", 0)
        with builtins.open(listing, "rb") as f:
            lines = f.read().split(b"\r\n")
    del lines[-1]  # what follows the last line's end
    return [line.decode("latin-1") for line in lines if _IRLISTEDFILE(line) == 1]


def backup(path):
    """Backs up every file of drive S1: into `path` (IRBACKUP); the listing "organize.dir"
    goes to the current folder."""
    _check(_talk(_IRBACKUP, _path(path)), "backup")


def restore(path):
    """Sends every file image of the backup file `path` back to the organiser (IRRESTORE)."""
    _check(_talk(_IRRESTORE, _path(path)), "restore")


def send_records(local_path, type=0):  # noqa: A002
    """Sends the data records of `local_path` (IRFILETRANSFER, direction 1)."""
    _check(_talk(_IRFILETRANSFER, _DIRECTION_SEND, type, _path(local_path), b""), "send_records")


def fetch_records(name, local_path, type=0):  # noqa: A002
    """Fetches the records `name` (as name.IDX) into `local_path` (IRFILETRANSFER, direction 2)."""
    _check(_talk(_IRFILETRANSFER, _DIRECTION_FETCH, type, _path(local_path), _text(name)), "fetch_records")


def get(path):
    """Waits without a time limit for a file that the organiser sends, into `path` (IRGET)."""
    _check(_talk(_IRGET, _path(path)), "get")


def set_model(model):
    """Chooses the command set: ZR5000 (1) or IQ (0) (IRSETMODEL)."""
    _IRSETMODEL(model)


def get_model():
    """The model in force, 0 to 255 (IRGETMODEL)."""
    return _IRGETMODEL()


def show_config():
    """The configuration dialog (IRSHOWCONFIG)."""
    if _IRSHOWCONFIG is None:
        raise TidelnkError("this library has no configuration dialog")
    _IRSHOWCONFIG()


def settings_error():
    """(errno, text): why the last read or write of the settings file failed, or (0, "")
    (IRSETTINGSERROR)."""
    text = ctypes.create_string_buffer(512)
    errno = _IRSETTINGSERROR(text, len(text))
    return errno, text.value.decode(errors="replace")


def set_port(port):
    """Chooses COM1 to COM4 and reopens the link on it (IRSETPORT).  LocalFileError when the
    settings file cannot be written: the port is then chosen for this program alone."""
    result = _IRSETPORT(port)
    if result == 0:
        errno, text = port_error()
        raise PortError("COM%d is chosen but cannot be opened (%s)" % (port, text), errno, text)
    if result == 2:
        raise LocalFileError("set_port: the settings file cannot be written (%s)" % settings_error()[1], result)
    _check(result, "set_port")


def set_device(port, device):
    """Names the device that COM`port` opens, in the settings file (IRSETDEVICE)."""
    _check(_IRSETDEVICE(port, _path(device)), "set_device")


_trace_keep = None  # the callback must live as long as the library may call it


def set_trace(callback):
    """Calls callback(direction, data) for every write (direction 0) and read (1) on the
    line; None removes it (IRSETTRACE)."""
    global _trace_keep
    if callback is None:
        _IRSETTRACE(_TRACEPROC(), None)
        _trace_keep = None
        return

    def trampoline(direction, data, count, _outcome, _user):
        callback(direction, ctypes.string_at(data, count))

    _trace_keep = _TRACEPROC(trampoline)
    _IRSETTRACE(_trace_keep, None)


def cancel():
    """Cancels the call of the library that runs now (IRCANCEL): it returns as after a click
    on Cancel, raising LinkError, and the organiser is told CAN.  True when a call was running
    for it to reach.  False when none runs: the cancel is then kept for the next call that
    talks to the organiser, which raises LinkError at once without sending anything
    (cancelled() is then True); only that call takes it, not open() or close().

    It works from another thread than the one whose call it cancels, and from a set_trace
    callback.  It cannot stop a call from a Python signal handler: Python runs its handlers
    only once the call has returned.  Ctrl-C cancels a call by itself."""
    if _IRCANCEL is None:
        raise TidelnkError("this library cannot cancel from a program")
    return _IRCANCEL() == 1


def cancelled():
    """True when the last call that talked to the organiser was cancelled (IRCANCELLED): a
    LinkError of a cancel from one of a failure."""
    return _IRCANCELLED() == 1


def post_quit(exit_code):
    """Posts the quit message: the next wait of the library ends the program (IRPOSTQUIT)."""
    _IRPOSTQUIT(exit_code)
