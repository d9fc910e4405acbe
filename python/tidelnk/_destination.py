"""Local files that the module writes whole or not at all.  A regular file (new,
or one that is there) is written under a temporary name beside it and renamed
over it only when it is whole, so that a failed or cancelled call never
destroys an earlier file; the file that replaces another keeps its mode, and
its owner and group where they may be set.  A symbolic link is followed: the
file beside its target takes the target's place.  A FIFO or a character
device is written into directly, once the content is whole."""
import os
import secrets
import shutil
import stat
import tempfile
from typing import BinaryIO, Optional

from ._errors import LocalFileError
from ._library import PathLike

_TEMPORARY_MARK = ".tidelnk-incomplete-"
_MAX_STEM = 200  # room in a file name for the temporary file's mark
_PIECE = 65536


def _refuse(sentence: str, error: Optional[OSError] = None) -> LocalFileError:
    return LocalFileError(sentence + (": %s" % error.strerror if error is not None else ""), 2)


class Destination:
    """`with Destination(path) as d:` a file at d.path to write into, made whole at
    d.commit() and removed unless committed.  Raises LocalFileError when `path` is a
    folder, a symbolic link to nothing, or no file can be made beside it."""

    def __init__(self, given: PathLike) -> None:
        self.shown = os.fsdecode(given)
        self._given = os.fsencode(given)
        self._fd = -1
        self._existing: Optional[os.stat_result] = None
        self._direct = False
        self._scratch: Optional[str] = None
        try:
            self._existing = os.stat(self._given)
        except FileNotFoundError:
            if os.path.islink(self._given):
                raise _refuse("%s is a symbolic link to a file that does not exist" % self.shown) from None
        except OSError as error:
            raise _refuse("Cannot write %s" % self.shown, error) from error
        mode = self._existing.st_mode if self._existing is not None else stat.S_IFREG
        if stat.S_ISDIR(mode):
            raise _refuse("%s is a folder: give the name of a file to write" % self.shown)
        if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
            self._direct = True
            self._scratch = self._make_scratch()
            self.path = self._scratch
            return
        if not stat.S_ISREG(mode):
            raise _refuse("%s is not a regular file, a FIFO or a character device" % self.shown)
        real = os.fsdecode(os.path.realpath(self._given) if self._existing else os.path.abspath(self._given))
        self._folder, self._leaf = os.path.split(real)
        self.path = self._make_beside()

    def _make_scratch(self) -> str:
        try:
            fd, made = tempfile.mkstemp(prefix="tidelnk-")
        except OSError as error:
            raise _refuse("Cannot make a scratch file in $TMPDIR (or /tmp)", error) from error
        os.close(fd)
        return made

    def _make_beside(self) -> str:
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0)
        while True:
            name = os.path.join(self._folder, "." + self._leaf[:_MAX_STEM] + _TEMPORARY_MARK + secrets.token_hex(6))
            try:
                # A file that replaces another is the owner's alone until it has the other's group.
                self._fd = os.open(name, flags, 0o600 if self._existing else 0o666)
                break
            except FileExistsError:
                continue
            except OSError as error:
                raise _refuse("Cannot create a file in %s" % self._folder, error) from error
        if self._existing is not None and hasattr(os, "fchown"):
            try:
                os.fchown(self._fd, self._existing.st_uid, self._existing.st_gid)
            except OSError:
                try:
                    os.fchown(self._fd, -1, self._existing.st_gid)
                except OSError:
                    pass
        return name

    def __enter__(self) -> "Destination":
        return self

    def __exit__(self, *_: object) -> None:
        self._abandon()

    def write_from(self, source: BinaryIO, count: int) -> None:
        """Appends `count` bytes of `source`, from where it stands, to what is written.
        Raises LocalFileError when they cannot be written."""
        try:
            with open(self.path, "ab") as out:
                while count > 0:
                    piece = source.read(min(count, _PIECE))
                    if not piece:
                        raise _refuse("Cannot write %s: what arrived could not be read back" % self.shown)
                    out.write(piece)
                    count -= len(piece)
        except OSError as error:
            raise _refuse("Cannot write %s" % self.shown, error) from error

    def commit(self) -> None:
        """Makes the destination whole: the temporary file flushed to disk and renamed over
        it, or what was written passed on into a FIFO or device.  Raises LocalFileError when
        that fails; the destination is then as it was (a FIFO or device holds what went)."""
        try:
            if self._direct:
                assert self._scratch is not None
                with open(self._scratch, "rb") as made, open(self._given, "wb") as out:
                    shutil.copyfileobj(made, out, _PIECE)
                return
            if self._existing is not None and hasattr(os, "fchmod"):
                # The group and others get the old file's bits only where the file has the old group.
                group_kept = os.fstat(self._fd).st_gid == self._existing.st_gid
                os.fchmod(self._fd, stat.S_IMODE(self._existing.st_mode) & (0o1777 if group_kept else 0o700))
            os.fsync(self._fd)
            fd, self._fd = self._fd, -1
            os.close(fd)
            os.replace(self.path, os.path.join(self._folder, self._leaf))
            self.path = ""
        except OSError as error:
            raise _refuse("Cannot write %s" % self.shown, error) from error

    def _abandon(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
        for leftover in (self._scratch, None if self._direct else self.path):
            if leftover:
                try:
                    os.unlink(leftover)
                except OSError:
                    pass
        self._scratch = None
        self.path = ""
