#!/usr/bin/python3
"""Decodes settings rows on its own, from the property-list layout alone, for the tests.

A row is a list of items: tag (u16 LE), length (u16 LE), value (length bytes); no header, count or padding.
Text is UTF-8; a 4-byte value is a signed 32-bit integer; a bool is 4 bytes, -1 (true) or 0 (false);
an 8-byte value is a signed 64-bit integer.

Usage: property_list_rows.py ROWS_FILE TYPES
  ROWS_FILE  rows one after another, each preceded by its byte count (u32 LE)
  TYPES      one letter per tag from tag 0: s text, i int32, b bool, q int64, x bytes (as hex text)
Prints a JSON array with one array per row: [tag, value] per item, in item order. Exits 2 on any breach.
"""
import json
import struct
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def decode_row(data, types):
    items, offset = [], 0
    while offset < len(data):
        if offset + 4 > len(data):
            fail("item header cut short at %d" % offset)
        tag, length = struct.unpack_from("<HH", data, offset)
        offset += 4
        if offset + length > len(data):
            fail("value of tag %d runs past the row" % tag)
        value = data[offset:offset + length]
        offset += length
        if tag >= len(types):
            fail("tag %d outside the schema" % tag)
        kind = types[tag]
        if kind == "s":
            items.append([tag, value.decode("utf-8", errors="strict")])
        elif kind == "i":
            if length != 4:
                fail("tag %d: int32 of %d bytes" % (tag, length))
            items.append([tag, struct.unpack("<i", value)[0]])
        elif kind == "b":
            if length != 4:
                fail("tag %d: bool of %d bytes" % (tag, length))
            number = struct.unpack("<i", value)[0]
            if number not in (-1, 0):
                fail("tag %d: bool %d is neither -1 nor 0" % (tag, number))
            items.append([tag, number == -1])
        elif kind == "q":
            if length != 8:
                fail("tag %d: int64 of %d bytes" % (tag, length))
            items.append([tag, struct.unpack("<q", value)[0]])
        elif kind == "x":
            items.append([tag, value.hex()])
        else:
            fail("tag %d: unknown type %r" % (tag, kind))
    return items


def main():
    path, types = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    rows, offset = [], 0
    while offset < len(data):
        (size,) = struct.unpack_from("<I", data, offset)
        offset += 4
        rows.append(decode_row(data[offset:offset + size], types))
        offset += size
    print(json.dumps(rows))


if __name__ == "__main__":
    main()
