#!/usr/bin/python3
"""Validates a JSON document against a JSON Schema (draft 2020-12) with python3-jsonschema.

Usage: validate_json_schema.py SCHEMA DOCUMENT
Prints "ok" and exits 0 when the document is valid; otherwise prints one line per error and exits 1.
Duplicate keys and non-finite numbers make the document invalid as well: the settings never write them.
"""
import json
import sys

from jsonschema import Draft202012Validator


def pairs(items):
    keys = [key for key, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(items)


def constant(name):
    raise ValueError("non-finite number " + name)


def main():
    with open(sys.argv[1]) as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    try:
        with open(sys.argv[2]) as f:
            document = json.load(f, object_pairs_hook=pairs, parse_constant=constant)
    except ValueError as error:
        print("unreadable: %s" % error)
        return 1
    errors = sorted(Draft202012Validator(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        print("/".join(str(p) for p in error.absolute_path) + ": " + error.message)
    if errors:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
