#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the EPS fuzz seeds: a DOS EPS binary header, a little PostScript and a TIFF preview
taken from the TIFF reader's fixtures. The one around rgb-lzw.tif is the reader's own fixture
(tests/codecs/fixtures/eps/preview.eps), which seeds the fuzzer as it is."""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
TIFFS = HERE.parent.parent / "codecs" / "fixtures" / "tiff"


def eps(tiff: bytes, width: int, height: int) -> bytes:
    postscript = f"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 {width} {height}\n%%EOF\n".encode()
    header = struct.pack("<IIIIIIIH", 0xC6D3D0C5, 30, len(postscript), 0, 0,
                         30 + len(postscript), len(tiff), 0xFFFF)
    return header + postscript + tiff


for source, target in [("grey.tif", "grey-preview.eps"), ("palette.tif", "palette-preview.eps")]:
    (HERE / target).write_bytes(eps((TIFFS / source).read_bytes(), 13, 11))
