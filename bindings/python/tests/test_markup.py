"""Receipt documents (ReceiptLine markup) through the package."""
import pytest

import tilloroex
from tilloroex import ErrorCode


def test_a_document_filled_from_a_dict_or_json_text():
    r = tilloroex.Receipt("80mm")
    r.markup("{{item}} | {{price}}", {"item": "Espresso", "price": 2.4})
    r.markup("|{{note}}", '{"note": "^not big^"}')
    assert b"Espresso" + b" " * 37 + b"2.4\n" in r.bytes() and b"^not big^\n" in r.bytes()


def test_a_malformed_document_raises_with_its_line_and_adds_nothing():
    r = tilloroex.Receipt()
    before = r.bytes()
    with pytest.raises(tilloroex.Error) as raised:
        r.markup("fine\n{ colour: red }")
    assert raised.value.code == ErrorCode.BAD_ARGUMENT
    assert raised.value.reason.startswith('line 2, column 3: unknown key "colour"')
    assert r.bytes() == before
