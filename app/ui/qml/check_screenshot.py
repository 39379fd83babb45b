#!/usr/bin/python3
"""Checks a screenshot: a valid PNG (signature, chunk CRCs, IHDR first, IEND last), of the expected size,
8-bit RGB or RGBA without interlace, whose pixels are not all one colour. Standard library only.

Usage: check_screenshot.py FILE WIDTH HEIGHT; exits 0 when it holds, else 1 with the reason.
"""
import struct
import sys
import zlib


def fail(reason):
    print(reason)
    sys.exit(1)


def unfilter(data, width, height, bpp):
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind = data[pos]
        row = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                fail(f"unknown filter {kind}")
        rows.append(bytes(row))
        prev = row
    return rows


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG signature")
    pos, chunks = 8, []
    while pos < len(blob):
        if pos + 8 > len(blob):
            fail("truncated chunk header")
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        crc = blob[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            fail("truncated chunk")
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body) & 0xFFFFFFFF:
            fail(f"bad CRC in {kind!r}")
        chunks.append((kind, body))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail("IHDR must come first and IEND last")
    w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (w, h) != (width, height):
        fail(f"size {w}x{h}, expected {width}x{height}")
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail(f"unexpected format: depth {depth}, colour type {colour}, interlace {interlace}")
    data = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    bpp = 4 if colour == 6 else 3
    if len(data) != h * (1 + w * bpp):
        fail("pixel data of the wrong length")
    rows = unfilter(data, w, h, bpp)
    colours = set()
    for row in rows[:: max(1, h // 64)]:
        for x in range(0, w * bpp, bpp * max(1, w // 64)):
            colours.add(row[x:x + bpp])
    if len(colours) < 3:
        fail(f"blank: {len(colours)} colour(s)")
    print(f"ok {w}x{h}, {len(colours)} colours sampled")


if __name__ == "__main__":
    main()
