#!/usr/bin/env python3
"""Prints how far the entries of ZIP workbooks inflate per compressed byte, for choosing the
library's bound on it (ZipArchive::kMaxRatio, docs/limits.md).

    bench/zip_ratios.py [--slack BYTES] FILE...

For each entry it takes (size - slack) / compressed size, the ratio the bound must allow for the
entry to read (an entry of up to `slack` bytes reads whatever its compressed size), and prints the
highest entries and the highest of all. It reads the central directory itself, from the end
record, and trusts it: it is meant for real workbooks, not hostile ones.
"""
import argparse
import struct
import sys


def entries(data):
    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        raise ValueError("no end record")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    if end >= 20 and data[end - 20:end - 16] == b"PK\x06\x07":
        record = struct.unpack_from("<Q", data, end - 20 + 8)[0]
        count, size, offset = struct.unpack_from("<QQQ", data, record + 32)
    at = offset
    for _ in range(count):
        (sig, method, csize, usize, nlen, xlen, clen) = struct.unpack_from(
            "<I6xH8xIIHHH", data, at)
        if sig != 0x02014B50:
            raise ValueError("bad directory record")
        name = data[at + 46:at + 46 + nlen].decode("utf-8", "replace")
        extra = data[at + 46 + nlen:at + 46 + nlen + xlen]
        if 0xFFFFFFFF in (csize, usize):
            i = 0
            while i + 4 <= len(extra):
                xid, xl = struct.unpack_from("<HH", extra, i)
                if xid == 1:
                    vals = list(struct.unpack_from("<%dQ" % (xl // 8), extra, i + 4))
                    if usize == 0xFFFFFFFF:
                        usize = vals.pop(0)
                    if csize == 0xFFFFFFFF:
                        csize = vals.pop(0)
                    break
                i += 4 + xl
        yield name, method, csize, usize
        at += 46 + nlen + xlen + clen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--slack", type=int, default=4096)
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    rows = []
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        try:
            for name, method, csize, usize in entries(data):
                plain = usize / csize if csize else float("inf") if usize else 0.0
                need = max(0, usize - args.slack) / csize if csize else (
                    float("inf") if usize > args.slack else 0.0)
                rows.append((need, plain, usize, csize, path, name))
        except (ValueError, struct.error) as e:
            print(f"{path}: skipped: {e}", file=sys.stderr)
    rows.sort(reverse=True)
    print(f"{len(rows)} entries of {len(args.files)} files; slack {args.slack} bytes")
    print("needed ratio  plain ratio        size  compressed  file: entry")
    for need, plain, usize, csize, path, name in rows[:args.top]:
        print(f"{need:12.1f} {plain:12.1f} {usize:11d} {csize:11d}  {path}: {name}")


if __name__ == "__main__":
    main()
