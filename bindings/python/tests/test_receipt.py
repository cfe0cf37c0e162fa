"""The receipt builder's calls as the package passes them to the library."""
import pytest

import tilloroex
from tilloroex import Align, Barcode, ErrorCode, QrModel, Style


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
