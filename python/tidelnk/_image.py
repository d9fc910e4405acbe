"""The organiser's file image, as far as a fetch needs it: its header (the name,
a blank and the length L in six hexadecimal digits, three pairs lowest byte
first, each pair high digit first, either case), and which bytes behind it are
the file.  The library makes and bounds the images itself; this reads the
header of one that it received."""
from typing import NamedTuple, Optional

MAX_NAME = 19
LENGTH_DIGITS = 6
MAX_HEADER = MAX_NAME + 1 + LENGTH_DIGITS  # enough of an image's head to hold its header
MAX_SENT_NAME = 15  # a longer name and its blank would begin the organiser's file
MAX_LENGTH = 0xFFFFFF  # L has 24 bits
END_MARK = 0x1A
_HEX = b"0123456789abcdefABCDEF"


class Header(NamedTuple):
    name: bytes
    length: int         # L
    header_length: int  # the name, its blank and the six digits


def parse_header(head: bytes) -> Optional[Header]:
    """The header at the start of `head` (up to MAX_HEADER bytes of an image), or None when
    `head` begins with none: no blank within the first 20 bytes, an empty name, a NUL in the
    name, or six characters behind the blank that are not all hexadecimal digits."""
    blank = head.find(b" ", 0, MAX_NAME + 1)
    if blank <= 0 or b"\0" in head[:blank]:
        return None
    digits = head[blank + 1:blank + 1 + LENGTH_DIGITS]
    if len(digits) < LENGTH_DIGITS or any(c not in _HEX for c in digits):
        return None
    length = sum(int(digits[2 * pair:2 * pair + 2], 16) << (8 * pair) for pair in range(3))
    return Header(head[:blank], length, blank + 1 + LENGTH_DIGITS)


class Content(NamedTuple):
    size: int                # the bytes of the file, from the end of the header
    end_mark: bool           # the end mark 1Ah stood behind the L bytes, and is dropped
    end_byte: Optional[int]  # another byte in its place, kept as the file's last byte


def content_of(length: int, behind: int, byte_after: Optional[int]) -> Optional[Content]:
    """Which of the `behind` bytes behind a header that says `length` are the file, the
    first byte behind the L bytes being `byte_after`: the L bytes when the end mark 1Ah
    follows them; every byte otherwise, as no byte that the organiser sends is lost (the L
    bytes alone, the L bytes and another byte in the end mark's place, or more).  None when
    fewer than L bytes came: the file is not there."""
    if behind < length:
        return None
    if behind == length + 1 and byte_after == END_MARK:
        return Content(length, True, None)
    if behind == length + 1:
        return Content(behind, False, byte_after)
    return Content(behind, False, None)
