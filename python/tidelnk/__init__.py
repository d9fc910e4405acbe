"""tidelnk from Python: the everyday jobs (list, fetch and send files, back up
and restore), the library's functions under Python names, and exceptions for
failures.

    import tidelnk
    with tidelnk.Link():                            # IROPEN ... IRCLOSE
        tidelnk.set_model(tidelnk.IQ)
        tidelnk.connect()
        print(tidelnk.list_files())                 # ['MEMO.TXT', ...]
        tidelnk.fetch("MEMO.TXT", "memo.txt")       # the file's own bytes
        tidelnk.send(["plan.txt"])                  # as S1:PLAN.TXT
        tidelnk.backup("organiser.bak")

Every call that fails raises a TidelnkError: LinkError for result 0 (no answer,
a refusal, a cancel), LocalFileError for 2 (a local file cannot be opened,
created or written), ArgumentError for 3 (an argument out of range), and
PortError when the serial port cannot be opened or went away (its errno and
the library's line).  A call that talks to the organiser needs an open link
(open() or `with Link():`); on a closed one it raises LinkError.

Files that the module writes (fetch, backup and its listing) are written under
a temporary name beside the destination and renamed over it only when whole:
a call that fails leaves an earlier file as it was.  No call leaves a file in
the current folder that the caller did not name: the backup's listing
"organize.dir", which the library writes into the current folder, is made in
a private folder (see backup()).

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
import stat
import tempfile
import warnings
from typing import Dict, Iterable, List, NamedTuple, Optional, Tuple, Union

from . import _image
from ._destination import Destination
from ._errors import ArgumentError, LinkError, LocalFileError, PortError, TidelnkError, TidelnkWarning
from ._library import ANSWER_BUFFER, NOT_AN_IMAGE, PathLike, Text, TraceCallback
from ._library import check as _check
from ._library import organiser_words as _organiser_words
from ._library import path as _path
from ._library import port_error
from ._library import raise_if_cancelled_or_port as _raise_if_cancelled_or_port
from ._library import talk as _talk
from ._library import text as _text
from ._library import trace as _trace
from . import _library as _c

__all__ = [
    "TidelnkError", "LinkError", "LocalFileError", "ArgumentError", "PortError", "TidelnkWarning", "ZR5000", "IQ",
    "Link", "Fetched", "open", "close", "online", "connect", "password", "fetch", "send", "list_files", "backup",
    "restore", "send_command", "send_file", "receive_file", "query", "error_text", "directory", "send_records",
    "fetch_records", "get", "set_model", "get_model", "show_config", "set_port", "set_device", "port_error",
    "settings_error", "set_trace", "cancel", "cancelled", "post_quit",
]

ZR5000 = 1  # the ZR-5000 Zaurus command set
IQ = 0      # the IQ and ZQ command set

_PASSWORD_BUFFER = 64
_DIRECTION_SEND, _DIRECTION_FETCH = 1, 2
_BACKUP_LISTING = "organize.dir"  # the library's name for the listing of a backup
_DEFAULT_DRIVE = "S1:"


def _no_command_set(what: str) -> Optional[LinkError]:
    """The failure of a call that the library refuses when no command set is chosen."""
    model = get_model()
    if model in (ZR5000, IQ):
        return None
    return LinkError("%s: the model in force (%d) names no command set: choose one with set_model(tidelnk.IQ) or "
                     "set_model(tidelnk.ZR5000)" % (what, model), 0)


def open() -> None:  # noqa: A001 (the library's own name for it)
    """Reads the settings and opens the configured serial port (IROPEN).

    Raises PortError when the port cannot be opened (its errno and the library's line)."""
    if _c.IROPEN() != 1:
        number, line = port_error()
        raise PortError("the serial port cannot be opened (%s)" % (line or "refused"), number, line)


def close() -> None:
    """Writes the settings and releases the port (IRCLOSE).  Raises nothing."""
    _c.IRCLOSE()


class Link:
    """`with Link():` opens the link and closes it on every path.  Entering raises
    PortError as open() does."""

    def __enter__(self) -> "Link":
        open()
        return self

    def __exit__(self, *_: object) -> None:
        close()


def online() -> bool:
    """Whether the organiser answers an enquiry within 10 s (IRONLINE).

    Returns True when it answered, False when not (also on a closed link).  Raises
    nothing."""
    return _talk(_c.IRONLINE) == 1


def connect() -> None:
    """Waits up to 36 s for the organiser, reads its status and unlocks it when locked, with
    the remembered password or one that the user types (IRCONNECT).

    Raises LinkError when it does not answer, stays locked, or the user cancels; PortError
    when the port went away; LocalFileError when no scratch file can be made."""
    _check(_talk(_c.IRCONNECT), "connect")


def password(text: Text = "") -> str:
    """Unlocks the organiser with `text`, or what the user types when it is empty
    (IRPASSWORD).

    Returns the password that the library wrote back (when the user asked for a typed one to
    be remembered), else `text`.  Raises LinkError when it is not accepted, the organiser
    does not answer or the user cancels; ArgumentError for text that is no 8-bit text."""
    given = _text(text, "the password")
    buffer = ctypes.create_string_buffer(given, max(_PASSWORD_BUFFER, len(given) + 1))
    try:
        _check(_talk(_c.IRPASSWORD, buffer), "password")
        return buffer.value.decode("latin-1")
    finally:
        ctypes.memset(buffer, 0, len(buffer))


class Fetched(NamedTuple):
    """What fetch() wrote: the file's own bytes, taken from the file image that the
    organiser sent (its name, its length L, the L bytes and the end mark 1Ah)."""

    name: str
    """The file's name as the image's header gives it (the organiser may spell it otherwise
    than it was asked for, e.g. in upper case)."""
    size: int
    """The bytes written."""
    length: int
    """The length L that the image's header gives."""
    end_mark: bool
    """True when the end mark 1Ah stood behind the L bytes: it was dropped, and size is L."""
    end_byte: Optional[int]
    """The byte that stood in the end mark's place when it was not 1Ah: kept as the file's
    last byte (size is then L + 1); else None."""

    @property
    def note(self) -> str:
        """What a person should be told of the fetch: "" when the end mark was there, else
        what was kept (the same sentence that the call gave as a TidelnkWarning)."""
        if self.end_mark:
            return ""
        if self.end_byte is not None:
            return "%s ends with the byte %02Xh where the end mark 1Ah belongs: it is kept as the file's last " \
                   "byte" % (self.name, self.end_byte)
        if self.size == self.length:
            return "%s came without the end mark 1Ah behind its %d bytes: they are all kept" % (self.name, self.length)
        return "%s came with %d bytes behind its header, more than its length of %d bytes and the end mark: all " \
               "of them are kept" % (self.name, self.size, self.length)


def _fetch_failure(result: int, name: str, image: str, destination: Destination, answered: int) -> TidelnkError:
    """Why a fetch of the file `name` into `image` gave `result`, `answered` bytes having
    come from the organiser."""
    left = "%s was left as it was" % destination.shown
    if result == 2:
        return LocalFileError("fetch: no scratch file can be made: check that $TMPDIR (or /tmp) is writable", 2)
    if result == 3:
        return ArgumentError("fetch: %r cannot name a file on the organiser (a drive such as S1: and 1 to 19 "
                             "characters, no blanks)" % name, 3)
    if result == NOT_AN_IMAGE or result == 0:
        _raise_if_cancelled_or_port("fetch")
    arrived = os.path.getsize(image) if os.path.exists(image) else 0
    # The organiser took the command and sent no file, or its error text in the file's place.
    took_it = result == 0 and arrived == 0 and answered > 0
    if result == NOT_AN_IMAGE or took_it:
        words = _organiser_words()
        if words is not None:
            return LinkError("The organiser has no file %s (its words: %s); %s" % (name, words, left), 0, words)
    if took_it:
        return LinkError("The organiser has no file %s (it gave no reason); %s" % (name, left), 0)
    if result == NOT_AN_IMAGE:
        return LinkError("The organiser's answer for %s is no file image, or runs on past the length its header "
                         "gives; the fetch was stopped there: %s" % (name, left), result)
    if result == 0 and answered == 0:
        return LinkError("fetch: the organiser did not answer: %s" % left, 0)
    if result == 0:
        return LinkError("%s did not arrive whole: %s" % (name, left), 0)
    return TidelnkError("fetch: result %d: %s" % (result, left), result)


def fetch(name: str, path: PathLike) -> Fetched:
    """Fetches the organiser's file `name` ("MEMO.TXT" on drive S1:, or "S2:NOTES.TXT") into
    the plain local file `path`, as its own bytes (IRFETCHIMAGE): the header of the image
    that the organiser sends is dropped, and so is the end mark 1Ah behind the file's bytes.
    Another byte in the end mark's place is kept as the file's last byte, and the bytes of an
    image that runs on are kept too; either is told by a TidelnkWarning and by the result's
    note.  `path` is written whole or not at all, through a temporary file beside it (see the
    module's text); its folder must be there.

    Returns a Fetched: the header's name, the bytes written, the header's length, and
    whether the end mark was there or which byte stood in its place.

    Raises LinkError when the organiser has no such file (with its own words for it in the
    message and in `words`), does not answer, the answer broke off or came cut short (fewer
    bytes than its header says), is no file image, or the user cancelled; PortError when the
    port went away; ArgumentError for a name that cannot name a file on the organiser;
    LocalFileError when `path` cannot be written (a folder, or a folder that is not there)
    or no scratch file can be made.  `path` is as it was after any of them."""
    wanted = _text(name, "the name")
    with Destination(path) as destination, tempfile.TemporaryDirectory(prefix="tidelnk-") as folder:
        image = os.path.join(folder, "image")
        with _trace.received() as answered:
            result = _talk(_c.IRFETCHIMAGE, wanted, _path(image))
            if result != 1:
                raise _fetch_failure(result, name, image, destination, answered())
        with builtins.open(image, "rb") as answer:
            header = _image.parse_header(answer.read(_image.MAX_HEADER))
            if header is None:
                raise LinkError("The organiser's answer for %s is no file image: %s was left as it was"
                                % (name, destination.shown), 0)
            behind = os.fstat(answer.fileno()).st_size - header.header_length
            answer.seek(header.header_length + header.length)
            after = answer.read(1)
            content = _image.content_of(header.length, behind, after[0] if after else None)
            if content is None:
                raise LinkError("%s came cut short: %d of its %d bytes arrived: %s was left as it was"
                                % (name, behind, header.length, destination.shown), 0)
            answer.seek(header.header_length)
            destination.write_from(answer, content.size)
        destination.commit()
    fetched = Fetched(header.name.decode("latin-1"), content.size, header.length, content.end_mark, content.end_byte)
    if fetched.note:
        warnings.warn(fetched.note, TidelnkWarning, stacklevel=2)
    return fetched


def _planned_sends(paths: Union[PathLike, Iterable[PathLike]], drive: str) -> List[Tuple[bytes, str]]:
    """(path, name on the organiser) of every file, each checked before the first goes."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    if len(drive) != 3 or drive[0] != "S" or drive[2] != ":":
        raise ArgumentError("%r is no drive: give one such as S1: or S2:" % (drive,), None)
    planned: List[Tuple[bytes, str]] = []
    by_name: Dict[str, str] = {}
    for given in paths:
        local = _path(given)
        name = os.fsdecode(os.path.basename(local))
        target = drive + name
        encoded = _text(target, "the name")[len(drive):]
        if not 1 <= len(encoded) <= _image.MAX_SENT_NAME or b" " in encoded:
            raise ArgumentError("%r cannot be sent under its own name: a file sent to the organiser takes a name of "
                                "1 to %d characters, no blanks (the name and blank of a longer one would begin the "
                                "file)" % (name, _image.MAX_SENT_NAME), None)
        try:
            with builtins.open(local, "rb") as f:
                size = os.fstat(f.fileno()).st_size
        except OSError as error:
            raise LocalFileError("Cannot read %s: %s" % (os.fsdecode(local), error.strerror), 2) from error
        if size > _image.MAX_LENGTH:
            raise ArgumentError("%s is %d bytes: the organiser takes files of at most %d bytes"
                                % (os.fsdecode(local), size, _image.MAX_LENGTH), None)
        key = target.upper()
        if key in by_name:
            raise ArgumentError("%s and %s would both become %s on the organiser: send them in two calls"
                                % (by_name[key], os.fsdecode(local), target), None)
        by_name[key] = os.fsdecode(local)
        planned.append((local, target))
    return planned


def send(paths: Union[PathLike, Iterable[PathLike]], drive: str = _DEFAULT_DRIVE) -> List[str]:
    """Sends each plain local file of `paths` (one path, or several) to the organiser under
    its own name on `drive` ("S1:", or another such as "S2:"), one after the other
    (IRSENDASFILE): the library makes the file's image (its name, length, bytes and the end
    mark) and sends it with the file send command of the model in force.  Every file is
    checked before the first goes: readable, of at most FFFFFFh bytes, and with a name of 1
    to 15 characters and no blanks that no other of them has.

    Returns the names on the organiser, in order ("S1:PLAN.TXT").

    Raises ArgumentError for a name that cannot be sent, a file too large, two files of one
    name, or a model of 10 or more; LocalFileError when a file cannot be read (nothing is
    sent then) or no scratch file can be made; LinkError when the organiser does not take a
    file or the user cancels, PortError when the port went away.  The files before the one
    that failed were sent: the message says how many."""
    planned = _planned_sends(paths, drive)
    sent: List[str] = []
    for local, target in planned:
        result = _talk(_c.IRSENDASFILE, _path(local), _text(target))
        if result != 1:
            before = "; %d of %d files were sent before it" % (len(sent), len(planned))
            shown = os.fsdecode(local)
            if result == 0:
                _raise_if_cancelled_or_port("send of %s%s" % (shown, before))
                raise LinkError("The organiser did not take %s as %s (error_text() may say why)%s"
                                % (shown, target, before), 0)
            if result == 2:
                raise LocalFileError("Cannot send %s: it cannot be read, or no scratch file can be made in $TMPDIR "
                                     "(or /tmp)%s" % (shown, before), 2)
            if result == 3:
                raise ArgumentError("Cannot send %s as %s: the name or the model in force (%d) is out of range%s"
                                    % (shown, target, get_model(), before), 3)
            _check(result, "send of %s%s" % (shown, before))
        sent.append(target)
    return sent


def list_files(pattern: str = _DEFAULT_DRIVE) -> List[str]:
    """The names of the organiser's files matching `pattern`, which carries its drive
    ("S1:" every file of drive S1:, "S1:*.TXT"; * any run, ? any one) (IRDIR).  The listing
    is made in a private temporary folder, which is removed: nothing is left in the current
    folder or elsewhere.

    Returns the names in the organiser's order ([] for an organiser without files).

    Raises LinkError when the organiser does not answer, its list broke off (the names that
    came are no list of its files), the user cancelled, or no command set is chosen;
    PortError when the port went away; LocalFileError when no scratch file can be made;
    ArgumentError for a pattern that is no 8-bit text."""
    with tempfile.TemporaryDirectory(prefix="tidelnk-") as folder:
        listing = os.path.join(folder, "listing")
        result = _talk(_c.IRDIR, _text(pattern, "the pattern"), _path(listing))
        if result == 0:
            refused = _no_command_set("list_files")
            if refused is not None:
                raise refused
        _check(result, "list_files")
        if _c.IRLISTCOMPLETE() != 1:
            _raise_if_cancelled_or_port("list_files")
            raise LinkError("list_files: the organiser's file list broke off", 0)
        with builtins.open(listing, "rb") as f:
            lines = f.read().split(b"\r\n")
    del lines[-1]  # what follows the last line's end
    return [line.decode("latin-1") for line in lines if _c.IRLISTEDFILE(line) == 1]


class _CurrentFolder:
    """While it lives the process's current folder is `folder`; the one before comes back
    after."""

    def __init__(self, folder: str) -> None:
        self._folder = folder

    def __enter__(self) -> None:
        try:
            self._previous = os.open(".", os.O_RDONLY)
            os.chdir(self._folder)
        except OSError as error:
            raise LocalFileError("Cannot work in %s: %s" % (self._folder, error.strerror), 2) from error

    def __exit__(self, *_: object) -> None:
        os.fchdir(self._previous)
        os.close(self._previous)


def backup(path: PathLike, listing: Optional[PathLike] = None) -> List[str]:
    """Connects and backs up every file of drive S1: into the backup file `path`: the file
    images one behind the other (IRBACKUP).  `path` is written whole or not at all, through
    a temporary file beside it.

    The library writes the backup's listing, "organize.dir", into the current folder.  So
    that no script finds one there (or loses a file of that name), the call runs the backup
    with a private temporary folder as the process's current folder, and comes back to the
    one before when it returns, also when it raises.  While it runs, relative paths in other
    threads of the program name files in that private folder.  The listing (the organiser's
    names, one a line with CR LF) is written to `listing` when one is given, also when the
    backup fails, and is otherwise removed with the folder.

    Returns the names of the files in the backup, in the listing's order.

    Raises LinkError when the organiser does not let the link in (it may be locked) or
    sends no file list, its list broke off, a listed file could not be fetched, the user
    cancelled, or no command set is chosen; PortError when the port went away;
    LocalFileError when `path` or `listing` cannot be written.  `path` is as it was after
    any of them."""
    with Destination(path) as destination, tempfile.TemporaryDirectory(prefix="tidelnk-backup-") as folder:
        with _CurrentFolder(folder):
            result = _talk(_c.IRBACKUP, _path(destination.path))
        made = os.path.join(folder, _BACKUP_LISTING)
        if listing is not None and os.path.exists(made):
            with Destination(listing) as copy, builtins.open(made, "rb") as source:
                copy.write_from(source, os.fstat(source.fileno()).st_size)
                copy.commit()
        if result != 1:
            raise _backup_failure(result, os.path.exists(made), destination.shown)
        with builtins.open(made, "rb") as f:
            lines = f.read().split(b"\r\n")[:-1]
        destination.commit()
    return [line.decode("latin-1") for line in lines if _c.IRLISTEDFILE(line) == 1]


def _backup_failure(result: int, listed: bool, shown: str) -> TidelnkError:
    left = "%s was left as it was" % shown
    if result == 2:
        return LocalFileError("backup: %s cannot be written, or no scratch file can be made: %s" % (shown, left), 2)
    if result != 0:
        return TidelnkError("backup: result %d: %s" % (result, left), result)
    _raise_if_cancelled_or_port("backup: %s" % left)
    refused = _no_command_set("backup")
    if refused is not None:
        return refused
    if not listed:
        return LinkError("backup: the organiser did not let the link in (it may be locked: connect() or "
                         "password() unlocks it) or sent no file list: %s" % left, 0)
    if _c.IRLISTCOMPLETE() != 1:
        return LinkError("backup: the organiser's file list broke off: %s" % left, 0)
    return LinkError("backup: not every listed file could be fetched: %s" % left, 0)


def restore(path: PathLike) -> None:
    """Sends every file image of the backup file `path` back to the organiser, in order
    (IRRESTORE).

    Raises LocalFileError when `path` cannot be read or no scratch file can be made;
    LinkError when the organiser refused a file (the walk goes on with the next), the
    backup file is damaged (the whole files before the damage were sent), or the user
    cancelled; ArgumentError for a model of 10 or more; PortError when the port went
    away."""
    local = _path(path)
    # Looked at first: the library would show its "File not found" message.
    try:
        fd = os.open(local, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
        try:
            regular = stat.S_ISREG(os.fstat(fd).st_mode)
        finally:
            os.close(fd)
    except OSError as error:
        raise LocalFileError("restore: cannot read %s: %s" % (os.fsdecode(local), error.strerror), 2) from error
    if not regular:
        raise LocalFileError("restore: %s is not a regular file" % os.fsdecode(local), 2)
    _check(_talk(_c.IRRESTORE, local), "restore")


def send_command(command: Text, last: bool = False) -> None:
    """Sends `command` as one block: numbered 1, or FFFFh with `last` (IRSENDCOMMAND).

    Raises LinkError when the organiser does not take it; ArgumentError for a command longer
    than 511 characters or no 8-bit text."""
    _check(_talk(_c.IRSENDCOMMAND, _text(command, "the command"), 1 if last else 0), "send_command")


def send_file(path: PathLike, type: int = 0) -> None:  # noqa: A002
    """Sends a local file as numbered blocks after a command (IRSENDFILE); `type` 0 as it
    is, 1 data records, 2 a file image (its name and blank are left out).

    Raises LinkError when the organiser does not take it or the user cancels;
    LocalFileError when `path` cannot be opened."""
    _check(_talk(_c.IRSENDFILE, _path(path), type), "send_file")


def receive_file(command: Text, path: PathLike) -> None:
    """Sends `command` and writes the answer, as it comes, into `path` (IRRECEIVEFILE).

    Raises LinkError when the organiser does not answer, the answer breaks off or the user
    cancels (`path` holds what arrived); LocalFileError when `path` cannot be created
    (nothing is sent); ArgumentError for a command longer than 511 characters."""
    _check(_talk(_c.IRRECEIVEFILE, _text(command, "the command"), _path(path)), "receive_file")


def query(command: Text) -> str:
    """Sends `command` and returns the answer as text: its bytes before the first NUL, at
    most 4001, each byte the character of its value (IRQUERYTOBUFF).

    Raises LinkError when the organiser does not answer, the answer breaks off or the user
    cancels; LocalFileError when no scratch file can be made; ArgumentError for a command
    longer than 511 characters."""
    buffer = ctypes.create_string_buffer(ANSWER_BUFFER)
    _check(_talk(_c.IRQUERYTOBUFF, _text(command, "the command"), buffer), "query")
    return buffer.value.decode("latin-1")


def error_text() -> str:
    """Returns the organiser's last error text, "" when it has none (IRERROR).

    Raises LinkError when the organiser does not answer or the user cancels."""
    buffer = ctypes.create_string_buffer(ANSWER_BUFFER)
    _check(_talk(_c.IRERROR, buffer), "error_text")
    return buffer.value.decode("latin-1")


def directory(pattern: Text, out_path: PathLike) -> None:
    """Lists the files matching `pattern` (e.g. "S1:") into `out_path`, one name a line with
    CR LF, also the names of an answer that broke off (IRDIR); list_files() gives them as a
    list, and only when the answer came whole.

    Raises LinkError when no command set is chosen; LocalFileError when `out_path` cannot
    be written."""
    result = _talk(_c.IRDIR, _text(pattern, "the pattern"), _path(out_path))
    refused = _no_command_set("directory") if result == 0 else None
    if refused is not None:
        raise refused
    _check(result, "directory")


def send_records(local_path: PathLike, type: int = 0) -> None:  # noqa: A002
    """Sends the data records of `local_path` with "DATA SEND" or "ZRDA SEND"
    (IRFILETRANSFER, direction 1); `type` 0 or 1 as for send_file.

    Raises LinkError when the organiser does not take them or the user cancels;
    LocalFileError when `local_path` cannot be opened (nothing is sent); ArgumentError for a
    model of 10 or more."""
    _check(_talk(_c.IRFILETRANSFER, _DIRECTION_SEND, type, _path(local_path), b""), "send_records")


def fetch_records(name: Text, local_path: PathLike, type: int = 0) -> None:  # noqa: A002
    """Fetches the records `name` (asked for as name.IDX) into `local_path` (IRFILETRANSFER,
    direction 2).

    Raises LinkError when the organiser does not answer or the user cancels; LocalFileError
    when `local_path` cannot be created; ArgumentError for a model of 10 or more."""
    _check(_talk(_c.IRFILETRANSFER, _DIRECTION_FETCH, type, _path(local_path), _text(name, "the name")),
           "fetch_records")


def get(path: PathLike) -> None:
    """Waits without a time limit for a file that the organiser sends on its own, into
    `path` (IRGET); cancel() or Ctrl-C ends the wait.

    Raises LinkError when it is cancelled or fails; LocalFileError when `path` cannot be
    created or written."""
    _check(_talk(_c.IRGET, _path(path)), "get")


def set_model(model: int) -> None:
    """Chooses the command set: ZR5000 (1) or IQ (0) (IRSETMODEL); written to the settings at
    close().  Raises nothing."""
    _c.IRSETMODEL(model)


def get_model() -> int:
    """Returns the model in force, 0 to 255 (IRGETMODEL); 5 from settings in which none was
    ever chosen.  Raises nothing."""
    return int(_c.IRGETMODEL())


def show_config() -> None:
    """Shows the configuration dialog (IRSHOWCONFIG).  Raises TidelnkError when this library
    has no dialog."""
    if _c.IRSHOWCONFIG is None:
        raise TidelnkError("this library has no configuration dialog")
    _c.IRSHOWCONFIG()


def settings_error() -> Tuple[int, str]:
    """Returns (errno, text): why the last read or write of the settings file failed, or
    (0, "") (IRSETTINGSERROR).  Raises nothing."""
    line = ctypes.create_string_buffer(512)
    number = int(_c.IRSETTINGSERROR(line, len(line)))
    return number, line.value.decode(errors="replace")


def set_port(port: int) -> None:
    """Chooses COM1 to COM4 and reopens the link on it (IRSETPORT).

    Raises PortError when the port is chosen but cannot be opened; LocalFileError when the
    settings file cannot be written (the port is then chosen for this program alone);
    ArgumentError for a port out of range."""
    result = int(_c.IRSETPORT(port))
    if result == 0:
        number, line = port_error()
        raise PortError("COM%d is chosen but cannot be opened (%s)" % (port, line), number, line)
    if result == 2:
        raise LocalFileError("set_port: the settings file cannot be written (%s)" % settings_error()[1], result)
    _check(result, "set_port")


def set_device(port: int, device: PathLike) -> None:
    """Names the device that COM`port` opens, in the settings file (IRSETDEVICE); "" removes
    it.

    Raises LocalFileError when the settings file cannot be written; ArgumentError for a
    port out of range or a path with a line break."""
    _check(int(_c.IRSETDEVICE(port, _path(device))), "set_device")


def set_trace(callback: Optional[TraceCallback]) -> None:
    """Calls callback(direction, data) for every write (direction 0) and read (1) on the
    line, and for the serial driver's notes (2, as text); None removes it (IRSETTRACE).
    Raises nothing; an exception in the callback is printed and passed over."""
    _trace.callback = callback
    _trace.update()


def cancel() -> bool:
    """Cancels the call of the library that runs now (IRCANCEL): it returns as after a click
    on Cancel, raising LinkError, and the organiser is told CAN.

    Returns True when a call was running for it to reach.  False when none runs: the cancel
    is then kept for the next call that talks to the organiser, which raises LinkError at
    once without sending anything (cancelled() is then True); only that call takes it, not
    open() or close().

    It works from another thread than the one whose call it cancels, and from a set_trace
    callback.  It cannot stop a call from a Python signal handler: Python runs its handlers
    only once the call has returned.  Ctrl-C cancels a call by itself.  Raises TidelnkError
    when this library cannot cancel from a program."""
    if _c.IRCANCEL is None:
        raise TidelnkError("this library cannot cancel from a program")
    return int(_c.IRCANCEL()) == 1


def cancelled() -> bool:
    """Returns True when the last call that talked to the organiser was cancelled
    (IRCANCELLED): a LinkError of a cancel from one of a failure.  Raises nothing."""
    return int(_c.IRCANCELLED()) == 1


def post_quit(exit_code: int) -> None:
    """Posts the quit message: the next wait of the library ends the program with
    `exit_code` (IRPOSTQUIT).  Raises nothing."""
    _c.IRPOSTQUIT(exit_code)
