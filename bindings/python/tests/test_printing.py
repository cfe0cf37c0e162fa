"""Printing through the package to the virtual printer on 127.0.0.1."""
import socket

import pytest

import tilloroex
from tilloroex import Barcode, QrModel, Style

# GS ( H fn 48 with the process id "0001": the print confirmation request.
CONFIRM_0001 = b"\x1d(H\x06\x00" b"00" b"0001"
# DLE EOT answers of a printer out of paper: offline (1), stopped at the
# paper end (2), no error (3), paper sensors at the end (4).
PAPER_OUT = "26,50,18,114"


def readme_receipt() -> tilloroex.Receipt:
    r = tilloroex.Receipt("80mm")
    r.line("Grüße, ¡olé!")
    r.left_right("TOTAL", "4.30", fill=".")
    r.qr("https://example.com/r/1")
    r.cut()
    r.confirm("0001")
    return r


def test_the_readme_receipt_is_printed_with_confirmation(virtual_printer):
    printer = virtual_printer()
    receipt = readme_receipt()
    with tilloroex.open(printer.address) as p:
        assert p.write(receipt) == len(receipt.bytes())
        p.wait_printed("0001", timeout_ms=10000)
        status = p.status()
    job = printer.wait_for_job()
    assert job.startswith(receipt.bytes())  # then the status requests
    assert b"Gr\x81\xe1e, \xadol\x82!" in job  # in code page PC437, as the receipt library chose
    assert b"TOTAL " + b"." * 37 + b" 4.30\n" in job
    assert receipt.bytes().endswith(CONFIRM_0001)
    assert status.answered == 0xF and status.raw == b"\x12\x12\x12\x12"
    assert (status.online, status.paper_out, status.cover_open, status.error) == (True, False, False, False)


def symbol_command(payload: bytes) -> bytes:
    """GS ( k with its two-byte length: one function of a QR code or PDF417 symbol."""
    return b"\x1d(k" + len(payload).to_bytes(2, "little") + payload


def test_the_newer_symbols_reach_the_printer_with_each_argument_in_its_place(virtual_printer):
    printer = virtual_printer()
    r = tilloroex.Receipt.from_profile_text("symbols = qr micro-qr pdf417 barcode gs1\n")
    r.style(Style.SYMBOL_SPACING, 0)
    r.barcode(Barcode.CODE93, "TILLORO-93", height=60, module_width=2)
    r.qr_model("12345", QrModel.MICRO, module_size=5, level=2)
    r.pdf417_rows("TILLORO 0001", columns=2, rows=10, level=5, module_width=3, row_height=4)
    r.cut()
    with tilloroex.open(printer.address) as p:
        p.write(r)
    job = printer.wait_for_job()
    assert job == r.bytes()
    # GS h height, GS w module width, GS k 72 (CODE93) with the data's length
    assert b"\x1dh\x3c\x1dw\x02\x1dk\x48\x0aTILLORO-93" in job
    # model 3 (micro QR), module size, level 2 (Q), the data
    assert (symbol_command(b"1A3\x00") + symbol_command(b"1C\x05") + symbol_command(b"1E2") +
            symbol_command(b"1P012345")) in job
    # columns, rows, module width, row height, level 5, the data
    assert (symbol_command(b"0A\x02") + symbol_command(b"0B\x0a") + symbol_command(b"0C\x03") +
            symbol_command(b"0D\x04") + symbol_command(b"0E05") + symbol_command(b"0F\x00") +
            symbol_command(b"0P0TILLORO 0001")) in job
    assert b"\x1dL" not in job  # no spacing: no symbol moved in by its quiet zone


@pytest.mark.parametrize("data", [b"plain bytes\n", bytearray(b"a bytearray\n"), memoryview(b"a memoryview\n")])
def test_write_takes_any_bytes(virtual_printer, data):
    printer = virtual_printer()
    with tilloroex.open(printer.address) as p:
        assert p.write(data) == len(data)
    assert printer.wait_for_job() == bytes(data)


def test_a_paper_out_printer_raises_its_reason(virtual_printer):
    printer = virtual_printer("--status", PAPER_OUT)
    with tilloroex.open(printer.address) as p:
        p.write(readme_receipt())
        with pytest.raises(tilloroex.Error) as raised:
            p.wait_printed("0001", timeout_ms=1500)
        status = p.status()
    error = raised.value
    assert error.code == tilloroex.ErrorCode.TIMED_OUT
    assert "paper out" in error.reason and "paper out" in str(error)
    assert error.status is not None and error.status.paper_out is True
    assert (status.paper_out, status.online, status.cover_open) == (True, False, False)


def test_a_printer_that_answers_no_status_request(virtual_printer):
    printer = virtual_printer("--no-status")
    with tilloroex.open(printer.address) as p:
        with pytest.raises(tilloroex.Error) as raised:
            p.status(timeout_ms=300)
    assert raised.value.code == tilloroex.ErrorCode.TIMED_OUT
    assert "no answer" in raised.value.reason
    assert raised.value.status is not None and raised.value.status.online is None


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("address, code, quoted", [
    (lambda: f"tcp://127.0.0.1:{closed_port()}?timeout=2000", tilloroex.ErrorCode.REFUSED, None),
    (lambda: "tcp://127.0.0.1:99999", tilloroex.ErrorCode.BAD_ARGUMENT, "99999"),
    (lambda: "nonsense://x", tilloroex.ErrorCode.BAD_ARGUMENT, "nonsense"),
    (lambda: "tcp://127.1", tilloroex.ErrorCode.BAD_ARGUMENT, "127.1"),
])
def test_an_open_that_fails_raises_the_code_and_reason(address, code, quoted):
    with pytest.raises(tilloroex.Error) as raised:
        tilloroex.open(address())
    assert raised.value.code == code
    assert raised.value.reason
    if quoted:
        assert quoted in raised.value.reason


def test_a_failure_inside_the_block_is_the_one_raised(virtual_printer):
    printer = virtual_printer()
    with pytest.raises(KeyError):
        with tilloroex.open(printer.address) as p:
            p.write(b"half a job")
            raise KeyError("the program's own failure")
    assert printer.wait_for_job() == b"half a job"  # closed all the same
    with pytest.raises(ValueError):
        p.write(b"more")
    p.close()  # a second close does nothing


def test_read_gives_what_the_printer_sent(virtual_printer):
    printer = virtual_printer()
    with tilloroex.open(printer.address + "?timeout=2000") as p:
        p.write(b"\x10\x04\x01")  # DLE EOT 1
        assert p.read(16) == b"\x12"


def test_a_printer_that_reset_the_connection_fails_write_and_read():
    # A scripted printer on loopback that takes the connection and resets it.
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        p = tilloroex.open(f"tcp://127.0.0.1:{server.getsockname()[1]}?timeout=2000")
        client, _ = server.accept()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        client.close()  # RST
    with pytest.raises(tilloroex.Error) as raised:
        for _ in range(50):  # until the reset has arrived
            p.write(b"x" * 1024)
    assert raised.value.code in (tilloroex.ErrorCode.DISCONNECTED, tilloroex.ErrorCode.IO)
    assert raised.value.reason and raised.value.written is not None and raised.value.written < 1024
    with pytest.raises(tilloroex.Error):
        p.read(16)
    with pytest.raises(tilloroex.Error):
        p.close()  # nothing acknowledged: the close says so
