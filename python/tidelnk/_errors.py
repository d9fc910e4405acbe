"""The exceptions of the module, one kind for each result code of the library."""
from typing import Optional


class TidelnkError(Exception):
    """A call of the library failed; `result` is its result code (None when the module
    refused the call before the library saw it)."""

    def __init__(self, message: str, result: Optional[int] = None) -> None:
        super().__init__(message)
        self.result = result


class LinkError(TidelnkError):
    """Result 0: the organiser did not answer in time, refused, or the user cancelled.
    `words` holds the organiser's own text for a refusal when it gave one (a file it does
    not have), else None."""

    def __init__(self, message: str, result: Optional[int] = 0, words: Optional[str] = None) -> None:
        super().__init__(message, result)
        self.words = words


class LocalFileError(TidelnkError):
    """Result 2: a local file cannot be opened, created or written."""


class ArgumentError(TidelnkError):
    """Result 3: an argument is out of range, or cannot be passed to the library."""


class PortError(TidelnkError):
    """The serial port cannot be opened, or went away: `errno` and the library's `text`."""

    def __init__(self, message: str, errno: int, text: str) -> None:
        super().__init__(message, 0)
        self.errno = errno
        self.text = text


class TidelnkWarning(UserWarning):
    """Something the module did that a caller may want to know of, though the call did its
    work: a fetched file whose end mark was missing or stood replaced, kept as it came."""
