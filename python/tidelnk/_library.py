"""libtidelnk through ctypes: loading it, its functions with their C types, the
calls that a Ctrl-C cancels, the packet trace, and the results turned into
exceptions."""
import contextlib
import ctypes
import os
import signal
import threading
from typing import Any, Callable, Iterator, Optional, Tuple, Union

from ._errors import ArgumentError, LinkError, LocalFileError, PortError, TidelnkError

Text = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
TraceCallback = Callable[[int, bytes], None]

ANSWER_BUFFER = 4002  # IRQUERYTOBUFF and IRERROR: up to 4001 bytes and a NUL
NOT_AN_IMAGE = 4      # IR_NOT_AN_IMAGE: an answer that is no file image


def _library_path() -> str:
    given = os.environ.get("TIDELNK_LIBRARY")
    if given:
        return given
    try:
        from ._location import LIBRARY  # type: ignore[import]  # written at installation
    except ImportError:
        return "libtidelnk.so.0"
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), str(LIBRARY)))


lib = ctypes.CDLL(_library_path())

TRACEPROC = ctypes.CFUNCTYPE(None, ctypes.c_int16, ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint16,
                             ctypes.c_uint8, ctypes.c_void_p)
WATCHPROC = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int16, ctypes.c_void_p)
_NO_TRACE = ctypes.cast(0, TRACEPROC)  # NULL: no trace
_FD_READABLE = 0x001


def _declare(name: str, result: Any, *arguments: Any) -> Any:
    function = getattr(lib, name, None)
    if function is not None:
        function.restype = result
        function.argtypes = list(arguments)
    return function


_i16, _u16, _i32, _text, _buffer = ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p
IROPEN = _declare("IROPEN", _i16)
IRCLOSE = _declare("IRCLOSE", _i16)
IRONLINE = _declare("IRONLINE", _i16)
IRCONNECT = _declare("IRCONNECT", _i16)
IRPASSWORD = _declare("IRPASSWORD", _i16, _buffer)
IRSENDCOMMAND = _declare("IRSENDCOMMAND", _i16, _text, _i16)
IRSENDFILE = _declare("IRSENDFILE", _i16, _text, _i16)
IRRECEIVEFILE = _declare("IRRECEIVEFILE", _i16, _text, _text)
IRQUERYTOBUFF = _declare("IRQUERYTOBUFF", _i16, _text, _buffer)
IRERROR = _declare("IRERROR", _i16, _buffer)
IRDIR = _declare("IRDIR", _i16, _text, _text)
IRBACKUP = _declare("IRBACKUP", _i16, _text)
IRRESTORE = _declare("IRRESTORE", _i16, _text)
IRFILETRANSFER = _declare("IRFILETRANSFER", _i16, _u16, _u16, _text, _text)
IRGET = _declare("IRGET", _i16, _text)
IRSETMODEL = _declare("IRSETMODEL", None, _i16)
IRGETMODEL = _declare("IRGETMODEL", _i16)
IRSHOWCONFIG = _declare("IRSHOWCONFIG", None)
IRSETPORT = _declare("IRSETPORT", _i16, _i16)
IRSETDEVICE = _declare("IRSETDEVICE", _i16, _i16, _text)
IRPORTERROR = _declare("IRPORTERROR", _i32, _buffer, _i32)
IRSETTINGSERROR = _declare("IRSETTINGSERROR", _i32, _buffer, _i32)
IRSETTRACE = _declare("IRSETTRACE", None, TRACEPROC, ctypes.c_void_p)
IRCANCEL = _declare("IRCANCEL", _i16)
IRCANCELLED = _declare("IRCANCELLED", _i16)
IRPOSTQUIT = _declare("IRPOSTQUIT", None, _i16)
IRLISTCOMPLETE = _declare("IRLISTCOMPLETE", _i16)
IRLISTEDFILE = _declare("IRLISTEDFILE", _i16, _text)
IRFETCHIMAGE = _declare("IRFETCHIMAGE", _i16, _text, _text)
IRSENDASFILE = _declare("IRSENDASFILE", _i16, _text, _text)
IRWATCHFD = _declare("IRWATCHFD", _i32, ctypes.c_int, _i16, WATCHPROC, ctypes.c_void_p)
IRUNWATCHFD = _declare("IRUNWATCHFD", None, _i32)
# The library's own watch procedure: no Python code runs while a call waits, so Python's
# signal handler runs once the call has returned, where its KeyboardInterrupt belongs.
_INTERRUPT_WATCH = ctypes.cast(lib.IRINTERRUPTWATCH, WATCHPROC)


class _Interruptible:
    """While a call of the library runs on the main thread, a Ctrl-C cancels it: Python's C
    signal handler writes the signal's number to a wake-up descriptor that the library
    watches (IRINTERRUPTWATCH), which calls IRCANCEL.  The program's own wake-up descriptor
    gets every signal passed on, and is given back afterwards."""

    def __enter__(self) -> "_Interruptible":
        self._pipe: Optional[Tuple[int, int]] = None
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
        self._watch = int(IRWATCHFD(self._pipe[0], _FD_READABLE, _INTERRUPT_WATCH, ctypes.addressof(self._previous)))
        return self

    def __exit__(self, *_: object) -> None:
        if self._pipe is None:
            return
        if self._watch > 0:
            IRUNWATCHFD(self._watch)
        signal.set_wakeup_fd(self._previous.value)
        for end in self._pipe:
            os.close(end)


def talk(function: Any, *arguments: Any) -> int:
    """Calls a function of the library that talks to the organiser: a Ctrl-C cancels it."""
    with _Interruptible():
        return int(function(*arguments))


class _Trace:
    """The library's one trace hook, shared by the program's callback (set_trace) and the
    module's own count of the bytes that came from the organiser.  The hook is installed
    only while one of them wants it."""

    def __init__(self) -> None:
        self.callback: Optional[TraceCallback] = None
        self._received = 0
        self._counting = 0
        self._installed = False
        self._proc = TRACEPROC(self._on_bytes)  # lives as long as the library may call it

    def _on_bytes(self, direction: int, data: Any, count: int, _outcome: int, _user: Any) -> None:
        if direction == 1:
            self._received += count
        if self.callback is not None:
            self.callback(direction, ctypes.string_at(data, count))

    def update(self) -> None:
        wanted = self.callback is not None or self._counting > 0
        if wanted != self._installed:
            IRSETTRACE(self._proc if wanted else _NO_TRACE, None)
            self._installed = wanted

    @contextlib.contextmanager
    def received(self) -> Iterator[Callable[[], int]]:
        """While it lives: a function that says how many bytes came from the organiser."""
        self._counting += 1
        self.update()
        start = self._received
        try:
            yield lambda: self._received - start
        finally:
            self._counting -= 1
            self.update()


trace = _Trace()


def text(value: Text, what: str = "the text") -> bytes:
    """Commands and names as the organiser's 8-bit text.  Raises ArgumentError for text
    that the library cannot be given: characters above U+00FF, or a NUL (C's end of text)."""
    try:
        encoded = value if isinstance(value, bytes) else value.encode("latin-1")
    except UnicodeEncodeError as error:
        raise ArgumentError("%s %r has characters that are no 8-bit text" % (what, value)) from error
    if b"\0" in encoded:
        raise ArgumentError("%s %r holds a NUL byte" % (what, value))
    return encoded


def path(value: PathLike) -> bytes:
    """A local path for the library.  Raises ArgumentError for a path with a NUL byte."""
    encoded = os.fsencode(value)
    if b"\0" in encoded:
        raise ArgumentError("the path %r holds a NUL byte" % (value,))
    return encoded


def port_error() -> Tuple[int, str]:
    """(errno, text): why the serial port failed, or (0, "") when it is fine."""
    line = ctypes.create_string_buffer(512)
    number = int(IRPORTERROR(line, len(line)))
    return number, line.value.decode(errors="replace")


def raise_if_cancelled_or_port(what: str) -> None:
    """After a result 0: LinkError when the call was cancelled, PortError when the port went
    away."""
    if IRCANCELLED() == 1:
        raise LinkError("%s: cancelled" % what, 0)
    number, line = port_error()
    if number != 0:
        raise PortError("%s: the serial port went away (%s)" % (what, line), number, line)


def organiser_words() -> Optional[str]:
    """The organiser's last error text without its line end, or None when it did not answer
    or gave none."""
    answer = ctypes.create_string_buffer(ANSWER_BUFFER)
    if talk(IRERROR, answer) != 1:
        return None
    words = answer.value.decode("latin-1").rstrip("\r\n ")
    return words or None


def check(result: int, what: str) -> None:
    """Turns a result code into the exception of its kind; 1 returns."""
    if result == 1:
        return
    if result == 0:
        raise_if_cancelled_or_port(what)
        raise LinkError("%s: no answer, refused or cancelled" % what, result)
    if result == 2:
        raise LocalFileError("%s: a local file cannot be opened or created" % what, result)
    if result == 3:
        raise ArgumentError("%s: an argument is out of range" % what, result)
    raise TidelnkError("%s: result %d" % (what, result), result)
