"""The ctypes records against the C compiler's view of ZvCamApi.h: every record's size, field names, order and
offsets, the status codes and the enumeration values. Needs a C compiler (CC, default cc); no camera."""
from __future__ import annotations

import ctypes as C
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from zvcam import _records as R

HEADER = Path(os.environ.get("ZV_SOURCE_DIR", Path(__file__).resolve().parents[2])) / "include" / "zvcam" / "ZvCamApi.h"


def header_text() -> str:
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def c_records(text: str) -> dict[str, list[str]]:
    """typedef name -> field names in order, from every `typedef struct ... { ... } NAME;` of the header."""
    records = {}
    for m in re.finditer(r"typedef\s+struct\s+\w*\s*\{", text):
        depth, i = 1, m.end()
        while depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        body = text[m.end(): i - 1]
        name = re.match(r"\s*(\w+)\s*;", text[i:]).group(1)
        body = re.sub(r"union\s*\{[^}]*\}", "union", body)  # a nested union is one field
        fields = []
        for decl in body.split(";"):
            decl = re.sub(r"\[[^\]]*\]", "", decl).strip()
            if decl:
                fields.append(re.findall(r"\w+", decl)[-1])
        records[name] = fields
    return records


@pytest.fixture(scope="module")
def compiled(tmp_path_factory) -> dict[str, int]:
    """name -> value printed by a C program: sizeof(R), offsetof(R, f), every ZV_ define and enumerator."""
    cc = os.environ.get("CC", "cc")
    if shutil.which(cc) is None:
        pytest.skip(f"no C compiler ({cc})")
    text = header_text()
    lines = []
    for rec, fields in c_records(text).items():
        lines.append(f'printf("{rec} %zu\\n", sizeof({rec}));')
        lines += [f'printf("{rec}.{f} %zu\\n", offsetof({rec}, {f}));' for f in fields]
    names = re.findall(r"#define\s+(ZV_\w+)\s+(?:0x|\d)", text)
    names += [n for body in re.findall(r"enum\s+\w+\s*\{([^}]*)\}", text) for n in re.findall(r"(\w+)\s*=", body)]
    lines += [f'printf("{n} %llu\\n", (unsigned long long)({n}));' for n in names]
    work = tmp_path_factory.mktemp("layout")
    src = work / "layout.c"
    src.write_text('#include <stddef.h>\n#include <stdio.h>\n#include "ZvCamApi.h"\nint main(void) {\n'
                   + "\n".join(lines) + "\nreturn 0;\n}\n")
    subprocess.run([cc, "-std=c99", "-I", str(HEADER.parent), str(src), "-o", str(work / "layout")], check=True)
    out = subprocess.run([str(work / "layout")], check=True, capture_output=True, text=True).stdout
    return {k: int(v) for k, v in (line.split() for line in out.splitlines())}


def test_every_record_of_the_header_is_mirrored():
    assert set(c_records(header_text())) == set(R.RECORDS)


@pytest.mark.parametrize("name", sorted(R.RECORDS))
def test_record_layout_matches_the_compiler(name, compiled):
    ctype = R.RECORDS[name]
    c_fields = c_records(header_text())[name]
    assert [f[0] for f in ctype._fields_] == c_fields, "field names and order"
    assert C.sizeof(ctype) == compiled[name], "size"
    for f in c_fields:
        assert getattr(ctype, f).offset == compiled[f"{name}.{f}"], f"offset of {f}"


def test_status_codes_and_enumerations_match(compiled):
    for code, name in R.STATUS_NAMES.items():
        assert compiled[name] == code, name
    assert set(n for n in compiled if n.startswith("ZV_E_") or n == "ZV_OK") == set(R.STATUS_NAMES.values())
    assert compiled["ZV_MAX_DEVICE_NUM"] == R.MAX_DEVICE_NUM
    assert compiled["ZV_XML_MAX_ENUM_ENTRIES"] == R.XML_MAX_ENUM_ENTRIES
    assert compiled["ZV_XML_MAX_ENUM_NAME"] == R.XML_MAX_ENUM_NAME
    assert compiled["ZV_XML_MAX_STRING"] == R.XML_MAX_STRING
    c_pixel = sorted(v for n, v in compiled.items()
                     if n.startswith("ZV_PIXEL_") and "." not in n and n not in R.RECORDS)
    assert c_pixel == sorted(R.PIXEL_FORMATS.values())
    for value, name in R.INTERFACE_TYPES.items():
        assert compiled[f"IFT_{name}"] == value
    for value, name in R.ACCESS_MODE_NAMES.items():
        assert compiled[f"AM_{name}"] == value
    for name, value in R.ACCESS_MODES.items():
        assert compiled[f"ZV_ACCESS_{name.upper()}"] == value
    for value, name in R.VISIBILITY_NAMES.items():
        assert compiled[f"ZV_VISIBILITY_{name.upper()}"] == value
