"""The receipt builder's calls as the package passes them to the library."""
import ctypes

import pytest

import tilloroex
from tilloroex import Align, Barcode, CellStyle, Dither, ErrorCode, Line, Overflow, QrModel, Style, VerticalAlign
from tilloroex import _native


def test_calls_chain_and_build_the_receipt_bytes():
    r = tilloroex.Receipt("58mm")
    assert r.style(Style.EMPHASIS, 1).line("Hi").style(Style.EMPHASIS, 0).raw(b"\x00\xff") is r
    data = bytes(r)
    assert data == r.bytes()
    assert data.startswith(b"\x1b@") and b"\x1bE\x01Hi\n\x1bE\x00" in data and data.endswith(b"\x00\xff")
    assert r.columns_per_line() == 32


def test_columns_and_rows_pass_widths_aligns_and_cells():
    r = tilloroex.Receipt("80mm")
    r.columns([(2, Align.RIGHT), 0, (6, Align.RIGHT)])
    r.row(["1", "Espresso", "2.40"]).row(["12", "Croissant aux amandes", "11.90"])
    text = r.bytes()
    # 48 characters: 2, one space, the rest (38), one space, 6
    assert b" 1 " + b"Espresso".ljust(38) + b"   2.40\n" in text
    assert b"12 " + b"Croissant aux amandes".ljust(38) + b"  11.90\n" in text


@pytest.mark.parametrize("build, code", [
    (lambda r: r.style(Style.WIDTH, 9), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.barcode(Barcode.EAN13, "12345ABC"), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.confirm("toolong"), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.image(b"not an image"), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.image("/nonexistent/logo.png"), ErrorCode.NOT_FOUND),
    (lambda r: r.drawer(pin=3), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.qr_model("x", 7), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.qr_model("x", QrModel.MICRO, level=3), ErrorCode.BAD_ARGUMENT),  # micro QR has no H
    (lambda r: r.pdf417_rows("x", rows=91), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.columns([10, 0]).cell("x", span=3), ErrorCode.BAD_ARGUMENT),
    (lambda r: r.image_settings(gamma=11), ErrorCode.BAD_ARGUMENT),
])
def test_a_failed_call_raises_and_adds_nothing(build, code):
    r = tilloroex.Receipt()
    before = r.bytes()
    with pytest.raises(tilloroex.Error) as raised:
        build(r)
    assert raised.value.code == code and raised.value.reason
    assert r.bytes() == before


def test_profiles_by_name_text_and_file(tmp_path):
    with pytest.raises(tilloroex.Error) as raised:
        tilloroex.Receipt("99mm")
    assert raised.value.code == ErrorCode.BAD_ARGUMENT and "99mm" in raised.value.reason
    for kanji in ("80mm-jp", "80mm-cn", "80mm-tw", "80mm-kr"):
        assert tilloroex.Receipt(kanji).columns_per_line() == 48
    assert tilloroex.Receipt.from_profile_text("columns-a = 40\n").columns_per_line() == 40
    path = tmp_path / "kitchen.profile"
    path.write_text("name = Kitchen\ncolumns-a = 42\n")
    assert tilloroex.Receipt.from_profile_file(path).columns_per_line() == 42
    with pytest.raises(tilloroex.Error) as raised:
        tilloroex.Receipt.from_profile_text("columns-a = lots\n")
    assert "columns-a" in raised.value.reason


def test_gray_pixels_become_an_image_and_a_short_buffer_is_refused():
    r = tilloroex.Receipt()
    before = len(r.bytes())
    r.image_gray(bytes([0, 255] * 32), 8, 8)
    assert len(r.bytes()) > before
    with pytest.raises(ValueError):
        r.image_gray(bytes(10), 8, 8)


# Four RGBA pixels, repeated: black, red with no alpha (white paper), grey
# 100 and black at half alpha (grey 128), which gamma 0.5 lifts to 160 and
# 181, on either side of the threshold 170.
RGBA_PIXELS = bytes([0, 0, 0, 255, 255, 0, 0, 0, 100, 100, 100, 255, 0, 0, 0, 128]) * 4


def test_a_boxed_table_with_span_and_cell_style_a_double_rule_and_an_rgba_image_are_the_c_calls():
    r = tilloroex.Receipt("58mm")
    r.columns([10, 0, (6, Align.RIGHT)])
    r.table_border(Line.SINGLE, box=True).column_layout(1, Overflow.CLIP, VerticalAlign.BOTTOM)
    r.cell("Item", span=2, align=Align.CENTER, style=CellStyle.EMPHASIS).cell("Sum")
    r.table_rule()
    r.cell("2 x").cell("Croissant aux amandes").cell("11.90", style=CellStyle.UNDERLINE | CellStyle.REVERSE)
    r.table_end()
    r.rule_line(Line.DOUBLE)
    r.image_settings(gamma=0.5, threshold=170).image_rgba(RGBA_PIXELS, 16, 1, dither=Dither.THRESHOLD)

    # The same receipt through the C functions themselves.
    c = _native.receipt()
    handle = c.TlReceiptCreate(b"58mm")
    try:
        assert c.TlReceiptColumns(handle, 3, (ctypes.c_int * 3)(10, 0, 6), (ctypes.c_int * 3)(0, 0, 2)) == 0
        calls = [
            c.TlReceiptTableBorder(handle, 1, 1), c.TlReceiptColumnLayout(handle, 1, 1, 2),
            c.TlReceiptCell(handle, b"Item", 2, 1, 1), c.TlReceiptCell(handle, b"Sum", 1, -1, 0),
            c.TlReceiptTableRule(handle),
            c.TlReceiptCell(handle, b"2 x", 1, -1, 0), c.TlReceiptCell(handle, b"Croissant aux amandes", 1, -1, 0),
            c.TlReceiptCell(handle, b"11.90", 1, -1, 6),
            c.TlReceiptTableEnd(handle), c.TlReceiptRuleLine(handle, 2),
            c.TlReceiptImageSettings(handle, 0.5, 170), c.TlReceiptImageRgba(handle, RGBA_PIXELS, 16, 1, 64, 0, 0),
        ]
        assert calls == [0] * len(calls)
        length = ctypes.c_size_t(0)
        expected = ctypes.string_at(c.TlReceiptBytes(handle, ctypes.byref(length)), length.value)
    finally:
        c.TlReceiptFree(handle)
    data = r.bytes()
    assert data == expected
    # In code page PC437: the box's corners, the centred heading over two
    # columns in bold, the long name cut, the styled cell, the double rule.
    assert data.startswith(b"\x1b@\xda\xc4") and b"\xc0\xc4" in data and b"\xd9\n" in data
    assert b"\xb3" + b" " * 9 + b"\x1bE\x01Item\x1bE\x00" + b" " * 10 + b"\xb3   Sum\xb3\n" in data
    assert b"\xb3Croissant au\xb3 \x1b-\x01\x1dB\x0111.90\x1b-\x00\x1dB\x00\xb3\n" in data
    assert b"\n" + b"\xcd" * 32 + b"\n" in data
    # GS v 0: 2 bytes by 1 row of black, white, black, white
    assert data.endswith(b"\x1dv0\x00\x02\x00\x01\x00\xaa\xaa")
    with pytest.raises(ValueError):
        r.image_rgba(RGBA_PIXELS, 17, 1)


def test_a_character_no_code_page_has_is_replaced_with_a_note():
    r = tilloroex.Receipt().replacement("*")
    r.line("snow \ue000")  # private use: no font draws it either
    assert b"snow *\n" in r.bytes()
    assert len(r.notes) == 1 and r.notes[0]


def test_a_closed_receipt_is_refused():
    with tilloroex.Receipt() as r:
        r.line("x")
    with pytest.raises(ValueError):
        r.line("y")
