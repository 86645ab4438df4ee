#!/usr/bin/env python3
"""Draws packaging/icons/quarn-import.svg into quarn-import.icns, the icon of the macOS bundle.

Run it again after changing the SVG:  python3 packaging/macos/make_icns.py
It understands just what that SVG uses: <rect> (x, y, width, height, rx, fill) and <path> with
absolute M, H, V, L and Z (fill, stroke, stroke-width), inside <g fill=...> groups. The shapes are
drawn with 3x3 samples a pixel into 128 and 256 pixel PNGs, stored as the icns types ic07 and
ic08.
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SVG = os.path.join(HERE, "..", "icons", "quarn-import.svg")
ICNS = os.path.join(HERE, "quarn-import.icns")
NS = "{http://www.w3.org/2000/svg}"


def colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def in_rect(px, py, x, y, w, h, r):
    if not (x <= px <= x + w and y <= py <= y + h):
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def polygon(d):
    points, x, y = [], 0.0, 0.0
    for cmd, args in re.findall(r"([MHVLZ])([^MHVLZ]*)", d):
        nums = [float(n) for n in re.findall(r"-?[\d.]+", args)]
        if cmd == "H":
            x = nums[-1]
        elif cmd == "V":
            y = nums[-1]
        elif cmd in "ML":
            for i in range(0, len(nums), 2):
                x, y = nums[i], nums[i + 1]
                points.append((x, y))
            continue
        else:
            continue
        points.append((x, y))
    return points


def in_polygon(px, py, pts):
    inside = False
    for (x1, y1), (x2, y2) in zip(pts, pts[1:] + pts[:1]):
        if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def near_edge(px, py, pts, half):
    for (x1, y1), (x2, y2) in zip(pts, pts[1:] + pts[:1]):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy or 1)))
        if (px - x1 - t * dx) ** 2 + (py - y1 - t * dy) ** 2 <= half * half:
            return True
    return False


def shapes(svg):
    """(test, rgb) pairs in painting order."""
    out = []

    def walk(node, inherited):
        fill = node.get("fill", inherited)
        tag = node.tag.replace(NS, "")
        if tag == "rect":
            x, y, w, h = (float(node.get(k)) for k in ("x", "y", "width", "height"))
            r = float(node.get("rx", 0))
            out.append((lambda px, py, a=(x, y, w, h, r): in_rect(px, py, *a), colour(fill)))
        elif tag == "path":
            pts = polygon(node.get("d"))
            out.append((lambda px, py, p=pts: in_polygon(px, py, p), colour(fill)))
            if node.get("stroke"):
                half = float(node.get("stroke-width", 1)) / 2
                out.append((lambda px, py, p=pts, h=half: near_edge(px, py, p, h),
                            colour(node.get("stroke"))))
        for child in node:
            walk(child, fill)

    walk(svg, "#000000")
    return out


def render(svg, size):
    view = [float(v) for v in svg.get("viewBox").split()]
    scale = view[2] / size
    drawn = shapes(svg)
    n = 3
    rows = []
    for j in range(size):
        row = bytearray([0])  # PNG filter: none
        for i in range(size):
            r = g = b = a = 0
            for sj in range(n):
                for si in range(n):
                    px = view[0] + (i + (si + 0.5) / n) * scale
                    py = view[1] + (j + (sj + 0.5) / n) * scale
                    hit = None
                    for test, rgb in drawn:
                        if test(px, py):
                            hit = rgb
                    if hit:
                        r, g, b, a = r + hit[0], g + hit[1], b + hit[2], a + 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (n * n)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    svg = ET.parse(SVG).getroot()
    entries = b""
    for kind, size in ((b"ic07", 128), (b"ic08", 256)):
        data = render(svg, size)
        entries += kind + struct.pack(">I", len(data) + 8) + data
    with open(ICNS, "wb") as f:
        f.write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
    print("wrote", ICNS, file=sys.stderr)


if __name__ == "__main__":
    main()
