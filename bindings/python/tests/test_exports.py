"""The package's function lists against the libraries' one export lists.

A C function added to src/api/flat_exports.h or receipt/TilloroReceipt.def
fails here until the package declares it or LEFT_OUT gives the reason; a
declaration whose number of parameters differs from the C one fails too.
"""
import re
from pathlib import Path

import pytest

from tilloroex import _native

SOURCE = Path(__file__).resolve().parents[3]


def flat_functions():
    """name -> parameter count, from the one export list of TilloroEx."""
    text = (SOURCE / "src/api/flat_exports.h").read_text()
    found = {}
    for name, parameters in re.findall(r"^\s*TILLORO_FLAT\((\w+), [^(]*\(([^)]*)\)", text, re.M):
        found[name] = 0 if parameters.strip() in ("", "void") else parameters.count(",") + 1
    return found


def receipt_functions():
    """name -> parameter count: the .def file's names, counted in TilloroReceipt.h."""
    names = re.findall(r"^\s+(TlReceipt\w+)\s*$", (SOURCE / "receipt/TilloroReceipt.def").read_text(), re.M)
    header = (SOURCE / "include/TilloroReceipt.h").read_text()
    found = {}
    for name in names:
        match = re.search(r"TILLORO_RECEIPT_API[^;(]*\b" + name + r"\s*\(([^)]*)\)", header)
        assert match, f"{name} is exported but not declared in TilloroReceipt.h"
        parameters = match.group(1).strip()
        found[name] = 0 if parameters in ("", "void") else parameters.count(",") + 1
    return found


@pytest.mark.parametrize("exported, declared, left_out", [
    (flat_functions, _native.TILLOROEX_FUNCTIONS, _native.LEFT_OUT),
    (receipt_functions, _native.RECEIPT_FUNCTIONS, _native.RECEIPT_LEFT_OUT),
], ids=["TilloroEx", "TilloroReceipt"])
def test_every_exported_function_is_bound_or_left_out_with_a_reason(exported, declared, left_out):
    c_functions = exported()
    assert len(c_functions) > 20  # the list was read
    bound = {name: len(argtypes) for name, _, argtypes in declared}
    missing = sorted(set(c_functions) - set(bound) - set(left_out))
    assert not missing, f"exported without a binding or a reason in LEFT_OUT: {missing}"
    unknown = sorted((set(bound) | set(left_out)) - set(c_functions))
    assert not unknown, f"bound or left out but not exported: {unknown}"
    assert not set(bound) & set(left_out)
    assert all(reason.strip() for reason in left_out.values())
    wrong = {name: (count, c_functions[name]) for name, count in bound.items() if count != c_functions[name]}
    assert not wrong, f"parameter counts (binding, C) differ: {wrong}"


def test_every_declared_function_is_in_the_loaded_libraries():
    for lib, declared in ((_native.tilloroex(), _native.TILLOROEX_FUNCTIONS),
                          (_native.receipt(), _native.RECEIPT_FUNCTIONS)):
        for name, restype, argtypes in declared:
            function = getattr(lib, name)
            assert function.restype is restype and function.argtypes == list(argtypes)
