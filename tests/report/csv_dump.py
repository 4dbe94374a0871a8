#!/usr/bin/env python3
"""Reads a CSV file with Python's csv module as a spreadsheet program would (UTF-8 with its byte-order
mark) and prints its rows as JSON, with whether the file began with the mark."""
import csv
import json
import sys

with open(sys.argv[1], "rb") as raw:
    bom = raw.read(3) == b"\xef\xbb\xbf"
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.reader(f, strict=True))
json.dump({"bom": bom, "rows": rows}, sys.stdout, ensure_ascii=False)
