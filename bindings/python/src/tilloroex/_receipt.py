"""The receipt builder: the receipt library's calls, in snake_case."""
from __future__ import annotations

import ctypes
import enum
import json
import os
from typing import Iterable, List, Optional, Sequence, Tuple, Union

from . import _native
from ._errors import last_receipt_error

PathLike = Union[str, "os.PathLike[str]"]
BytesLike = Union[bytes, bytearray, memoryview]


class Align(enum.IntEnum):
    """TL_ALIGN_...: alignment of text, images, symbols and table cells."""

    LEFT = 0
    CENTER = 1
    RIGHT = 2


class Style(enum.IntEnum):
    """TL_STYLE_...: what Receipt.style sets."""

    EMPHASIS = 1  # 0 or 1
    UNDERLINE = 2  # 0, 1 or 2 dots
    REVERSE = 3  # 0 or 1: white on black
    WIDTH = 4  # character width 1..8
    HEIGHT = 5  # character height 1..8
    FONT = 6  # 0 font A, 1 font B
    ALIGN = 7  # an Align
    LINE_SPACING = 8  # dots 0..255; -1 the printer's default
    LEFT_MARGIN = 9  # dots from the paper's left edge
    UPSIDE_DOWN = 10  # 0 or 1: lines printed turned 180 degrees
    TURNED = 11  # 0 or 1: characters turned 90 degrees clockwise
    SYMBOL_SPACING = 16  # 1 (default): room around symbols, 0: none


class Dither(enum.IntEnum):
    """TL_DITHER_...: how images turn grey into black and white."""

    THRESHOLD = 0
    FLOYD_STEINBERG = 1
    ATKINSON = 2
    ORDERED = 3


class Barcode(enum.IntEnum):
    """TL_BARCODE_...: 1-D symbologies, numbered as the printer's GS k."""

    UPC_A = 65
    UPC_E = 66
    EAN13 = 67
    EAN8 = 68
    CODE39 = 69
    ITF = 70
    CODABAR = 71
    CODE93 = 72  # 1..255 ASCII characters
    CODE128 = 73
    # GS1: element strings with each AI in parentheses, "(01)09501101530003(10)AB1"
    GS1_128 = 74
    DATABAR = 75  # GS1 DataBar omnidirectional: a GTIN of 13 digits, or 14 with its check digit
    DATABAR_LIMITED = 77  # as DATABAR, starting 0 or 1
    DATABAR_EXPANDED = 78  # element strings, as GS1_128


class QrModel(enum.IntEnum):
    """TL_QR_...: the QR codes of Receipt.qr_model."""

    MODEL_1 = 1  # 1..1167 bytes, drawn by the printer only
    MODEL_2 = 2  # as Receipt.qr
    MICRO = 3  # micro QR: 1..35 bytes, level 0..2


class Line(enum.IntEnum):
    """TL_LINE_...: the lines of rules, table borders and boxes."""

    NONE = 0
    SINGLE = 1
    DOUBLE = 2


class Overflow(enum.IntEnum):
    """TL_OVERFLOW_...: what a cell does with text longer than its column."""

    WRAP = 0  # onto more lines of the row (the default)
    CLIP = 1  # cut at the column's edge
    ELLIPSIS = 2  # cut, ending in U+2026 ("..." where no code page has it)


class VerticalAlign(enum.IntEnum):
    """TL_VALIGN_...: where a cell with fewer lines than its row goes."""

    TOP = 0
    MIDDLE = 1
    BOTTOM = 2


class CellStyle(enum.IntFlag):
    """TL_CELL_...: styles of one cell (Receipt.cell), combined with |."""

    NONE = 0
    EMPHASIS = 1
    UNDERLINE = 2
    REVERSE = 4


class Hri(enum.IntEnum):
    """TL_HRI_...: where a barcode's readable text goes."""

    NONE = 0
    ABOVE = 1
    BELOW = 2
    BOTH = 3


def _utf8(value: str) -> bytes:
    return value.encode("utf-8")


def _symbol_data(data: Union[str, bytes]) -> bytes:
    # A symbol's data: text as UTF-8, bytes as they are.
    return _utf8(data) if isinstance(data, str) else bytes(data)


def _path(path: PathLike) -> bytes:
    # The receipt library takes UTF-8 paths on every platform.
    return os.fspath(path).encode("utf-8")


class Receipt:
    """A receipt being composed, and its bytes for a printer.

    ``Receipt("80mm")`` uses a built-in profile ("80mm", "58mm",
    "impact40", and "80mm-jp", "80mm-cn", "80mm-tw", "80mm-kr": "80mm"
    with the kanji font of Shift JIS, GB18030, Big5 or KS C 5601);
    ``Receipt.from_profile_text`` and
    ``Receipt.from_profile_file`` take one described as text. Every
    builder call returns the receipt, so calls chain, and raises
    ``tilloroex.Error`` with the library's reason when it fails (the
    receipt is then unchanged). ``bytes(receipt)`` or ``receipt.bytes()``
    is what to write to a printer; ``Printer.write`` takes the receipt
    itself. A receipt is used by one thread at a time.
    """

    def __init__(self, profile: str = "80mm") -> None:
        self._handle: Optional[int] = None
        self._create(_native.receipt().TlReceiptCreate, _utf8(profile))

    @classmethod
    def from_profile_text(cls, text: str) -> "Receipt":
        """A receipt for a profile given as "key = value" lines (see TilloroReceipt.h)."""
        return cls._made(_native.receipt().TlReceiptCreateWithProfile, _utf8(text))

    @classmethod
    def from_profile_file(cls, path: PathLike) -> "Receipt":
        """A receipt for the profile described in a file."""
        return cls._made(_native.receipt().TlReceiptCreateFromProfileFile, _path(path))

    @classmethod
    def _made(cls, create, argument: bytes) -> "Receipt":
        receipt = cls.__new__(cls)
        receipt._handle = None
        receipt._create(create, argument)
        return receipt

    def _create(self, create, argument: bytes) -> None:
        handle = create(argument)
        if not handle:
            raise last_receipt_error()
        self._lib = _native.receipt()
        self._handle = handle

    def close(self) -> None:
        """Frees the receipt now (it is freed when collected otherwise)."""
        if self._handle:
            self._lib.TlReceiptFree(self._handle)
            self._handle = None

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # interpreter shutdown: nothing left to free with
            pass

    def __enter__(self) -> "Receipt":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the receipt has been closed")
        return self._handle

    def _check(self, code: int) -> "Receipt":
        if code != 0:
            raise last_receipt_error()
        return self

    # --- text and styles ---

    def initialize(self) -> "Receipt":
        """ESC @: the printer's and the builder's styles back to their defaults."""
        return self._check(self._lib.TlReceiptInitialize(self._live()))

    def text(self, text: str) -> "Receipt":
        """Text wrapped at the line width; "\\n" ends a line."""
        return self._check(self._lib.TlReceiptText(self._live(), _utf8(text)))

    def line(self, text: str = "") -> "Receipt":
        """Text, then the end of the line."""
        return self._check(self._lib.TlReceiptLine(self._live(), _utf8(text)))

    def style(self, style: int, value: int) -> "Receipt":
        """Sets one Style from here on: ``r.style(Style.EMPHASIS, 1)``."""
        return self._check(self._lib.TlReceiptStyle(self._live(), int(style), int(value)))

    def columns_per_line(self) -> int:
        """Characters per line at the current font, width and margin."""
        return self._lib.TlReceiptColumnsPerLine(self._live())

    def replacement(self, character: str) -> "Receipt":
        """The character printed for those no code page has ("?" unless set)."""
        return self._check(self._lib.TlReceiptSetReplacement(self._live(), _utf8(character)))

    # --- layout ---

    def columns(self, columns: Sequence[Union[int, Tuple[int, int]]]) -> "Receipt":
        """A table of columns, one space apart, for the rows that follow.

        Each column is a width in characters (0: the rest of the line),
        left aligned, or a ``(width, Align)`` pair.
        """
        widths: List[int] = []
        aligns: List[int] = []
        for column in columns:
            width, align = (column, Align.LEFT) if isinstance(column, int) else column
            widths.append(int(width))
            aligns.append(int(align))
        count = len(widths)
        return self._check(self._lib.TlReceiptColumns(
            self._live(), count, (ctypes.c_int * count)(*widths), (ctypes.c_int * count)(*aligns)))

    def row(self, cells: Iterable[str]) -> "Receipt":
        """One row of the table, each cell wrapped in its column."""
        encoded = [_utf8(cell) for cell in cells]
        count = len(encoded)
        return self._check(self._lib.TlReceiptRow(self._live(), count, (ctypes.c_char_p * count)(*encoded)))

    def rule(self, fill: str = "-") -> "Receipt":
        """A line of one fill character across the paper.

        The package's default stays "-", a line of dashes, where the C and
        C++ default is a solid rule (TlReceiptRule with NULL): ``rule("─")``
        (U+2500) or ``rule_line()`` prints that one.
        """
        return self._check(self._lib.TlReceiptRule(self._live(), _utf8(fill)))

    def rule_line(self, line: int = Line.SINGLE) -> "Receipt":
        """A solid rule across the line, Line.SINGLE or Line.DOUBLE.

        Box drawing characters where a code page of the profile has them,
        else an image line one text line high.
        """
        return self._check(self._lib.TlReceiptRuleLine(self._live(), int(line)))

    def table_border(self, line: int, box: bool = False) -> "Receipt":
        """The table's lines (a Line) between its columns, and with box a frame around it.

        A box's top goes out with the next row, its bottom with table_end.
        columns() ends the table before and keeps its lines.
        """
        return self._check(self._lib.TlReceiptTableBorder(self._live(), int(line), int(bool(box))))

    def column_layout(self, column: int, overflow: int = Overflow.WRAP,
                      vertical_align: int = VerticalAlign.TOP) -> "Receipt":
        """Column column's (0..) Overflow and VerticalAlign."""
        return self._check(self._lib.TlReceiptColumnLayout(self._live(), column, int(overflow),
                                                           int(vertical_align)))

    def table_rule(self) -> "Receipt":
        """A line across the table before its next row, joined to the column lines."""
        return self._check(self._lib.TlReceiptTableRule(self._live()))

    def table_end(self) -> "Receipt":
        """Ends the table: the box's bottom (and a rule asked for after the last row)."""
        return self._check(self._lib.TlReceiptTableEnd(self._live()))

    def cell(self, text: str, span: int = 1, align: Optional[int] = None,
             style: int = CellStyle.NONE) -> "Receipt":
        """One cell of a row given cell by cell, spanning span columns (1..).

        align is an Align (None: its first column's), style CellStyle bits.
        The row prints when its cells fill the columns; a cell spanning past
        the last column raises and leaves the row begun as it was.
        """
        return self._check(self._lib.TlReceiptCell(self._live(), _utf8(text), span,
                                                   -1 if align is None else int(align), int(style)))

    def left_right(self, left: str, right: str, fill: str = " ") -> "Receipt":
        """``left`` at the left, ``right`` at the right, ``fill`` between."""
        return self._check(self._lib.TlReceiptLeftRight(self._live(), _utf8(left), _utf8(right), _utf8(fill)))

    def feed(self, lines: int = 1) -> "Receipt":
        """Ends a started line, then feeds lines (0..255)."""
        return self._check(self._lib.TlReceiptFeed(self._live(), lines))

    def cut(self, partial: bool = False, feed_lines: int = 3) -> "Receipt":
        """Feeds feed_lines and cuts; partial leaves a point uncut."""
        return self._check(self._lib.TlReceiptCut(self._live(), int(bool(partial)), feed_lines))

    def drawer(self, pin: int = 2, on_ms: int = 100, off_ms: int = 200) -> "Receipt":
        """Pulses the cash drawer on connector pin 2 or 5."""
        return self._check(self._lib.TlReceiptDrawer(self._live(), pin, on_ms, off_ms))

    # --- symbols and images ---

    def qr(self, data: Union[str, bytes], module_size: int = 6, level: int = 1) -> "Receipt":
        """A QR code (model 2); level 0..3 is L, M, Q, H."""
        return self._check(self._lib.TlReceiptQr(self._live(), _symbol_data(data), module_size, level))

    def pdf417(self, data: Union[str, bytes], columns: int = 0, level: int = 1,
               module_width: int = 3) -> "Receipt":
        """A PDF417 symbol; columns 0 is automatic."""
        return self._check(self._lib.TlReceiptPdf417(self._live(), _symbol_data(data), columns, level, module_width))

    def qr_model(self, data: Union[str, bytes], model: int, module_size: int = 6,
                 level: int = 1) -> "Receipt":
        """A QR code of a QrModel: MODEL_2 is qr; MICRO takes level 0..2 (L, M, Q)."""
        return self._check(self._lib.TlReceiptQrModel(self._live(), _symbol_data(data), int(model),
                                                      module_size, level))

    def pdf417_rows(self, data: Union[str, bytes], columns: int = 0, rows: int = 0, level: int = 1,
                    module_width: int = 3, row_height: int = 3) -> "Receipt":
        """A PDF417 symbol of rows 3..90 (0: as many as the data needs), rows of row_height modules (2..8)."""
        return self._check(self._lib.TlReceiptPdf417Rows(self._live(), _symbol_data(data), columns, rows, level,
                                                         module_width, row_height))

    def barcode(self, type: int, data: str, height: int = 80, module_width: int = 3,
                hri: int = Hri.BELOW) -> "Receipt":
        """A 1-D barcode of a Barcode symbology, its data checked for it."""
        return self._check(self._lib.TlReceiptBarcode(
            self._live(), int(type), _utf8(data), height, module_width, int(hri)))

    def image(self, image: Union[PathLike, BytesLike], width: int = 0,
              dither: int = Dither.FLOYD_STEINBERG) -> "Receipt":
        """A PNG or JPEG image: a path, or the file's bytes.

        Scaled to width dots (0: as it is, or the printable width if wider)
        and placed by the current alignment.
        """
        if isinstance(image, (bytes, bytearray, memoryview)):
            data = bytes(image)
            return self._check(self._lib.TlReceiptImageData(self._live(), data, len(data), width, int(dither)))
        return self._check(self._lib.TlReceiptImageFile(self._live(), _path(image), width, int(dither)))

    def image_gray(self, pixels: BytesLike, image_width: int, image_height: int,
                   stride: Optional[int] = None, width: int = 0,
                   dither: int = Dither.FLOYD_STEINBERG) -> "Receipt":
        """An image of 8-bit grey pixels (0 black, 255 white), rows of stride bytes."""
        stride = image_width if stride is None else stride
        data = bytes(pixels)
        if image_width <= 0 or image_height <= 0 or stride < image_width or \
                len(data) < stride * (image_height - 1) + image_width:
            raise ValueError("pixels holds fewer bytes than image_height rows of stride bytes")
        return self._check(self._lib.TlReceiptImageGray(
            self._live(), data, image_width, image_height, stride, width, int(dither)))

    def image_rgba(self, pixels: BytesLike, image_width: int, image_height: int,
                   stride: Optional[int] = None, width: int = 0,
                   dither: int = Dither.FLOYD_STEINBERG) -> "Receipt":
        """An image of 8-bit red, green, blue and alpha pixels, rows of stride bytes
        (4 * image_width unless given), put on white paper by its alpha."""
        stride = 4 * image_width if stride is None else stride
        data = bytes(pixels)
        if image_width <= 0 or image_height <= 0 or stride < 4 * image_width or \
                len(data) < stride * (image_height - 1) + 4 * image_width:
            raise ValueError("pixels holds fewer bytes than image_height rows of stride bytes")
        return self._check(self._lib.TlReceiptImageRgba(
            self._live(), data, image_width, image_height, stride, width, int(dither)))

    def image_settings(self, gamma: float = 1.0, threshold: int = 128) -> "Receipt":
        """How the images that follow turn to black and white.

        Each grey level g (0..1) becomes g ** gamma (0.1..10; above 1
        darkens the middle greys) before dithering; Dither.THRESHOLD makes
        a dot black below threshold (1..255).
        """
        return self._check(self._lib.TlReceiptImageSettings(self._live(), float(gamma), threshold))

    # --- the end ---

    def confirm(self, id: str) -> "Receipt":
        """Ends with a print confirmation request; Printer.wait_printed(id) waits for it."""
        return self._check(self._lib.TlReceiptConfirm(self._live(), _utf8(id)))

    def markup(self, document: str, data: Union[str, dict, None] = None) -> "Receipt":
        """A ReceiptLine document; data (a dict, or JSON text) fills its {{name}} placeholders."""
        if data is None:
            return self._check(self._lib.TlReceiptMarkup(self._live(), _utf8(document)))
        text = data if isinstance(data, str) else json.dumps(data)
        return self._check(self._lib.TlReceiptMarkupWith(self._live(), _utf8(document), _utf8(text)))

    def raw(self, data: BytesLike) -> "Receipt":
        """Bytes added as they are."""
        raw = bytes(data)
        return self._check(self._lib.TlReceiptRaw(self._live(), raw, len(raw)))

    def bytes(self) -> bytes:
        """The receipt's bytes so far."""
        length = ctypes.c_size_t(0)
        pointer = self._lib.TlReceiptBytes(self._live(), ctypes.byref(length))
        return ctypes.string_at(pointer, length.value) if pointer and length.value else b""

    def __bytes__(self) -> bytes:
        return self.bytes()

    @property
    def notes(self) -> List[str]:
        """What could not be done as asked (a character replaced, ...)."""
        handle = self._live()
        return [_native.text(self._lib.TlReceiptNote(handle, i))
                for i in range(self._lib.TlReceiptNoteCount(handle))]
