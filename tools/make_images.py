#!/usr/bin/env python3
"""Draws the program's built-in images into assets/image/ (standard library only).

icon.png        64x64 window icon: a hexagon ring in cyan with a white triangle at its right.
smallCircle.png 32x32 white disc with a soft edge, the texture of the 2.1 swap and trail particles
                (white so that the particles can tint it with any colour).
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples in 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type None
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def coverage(inside, x, y, samples=4):
    """Fraction of the pixel (x, y) for which inside(px, py) holds, by supersampling."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                hits += 1
    return hits / (samples * samples)


def point_in_polygon(px, py, poly):
    inside = False
    n = len(poly)
    for i in range(n):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % n]
        if (y0 > py) != (y1 > py) and px < (x1 - x0) * (py - y0) / (y1 - y0) + x0:
            inside = not inside
    return inside


def blend(dst, src, alpha):
    """Source-over of colour src with coverage alpha onto premultiplied-free dst (r, g, b, a)."""
    sr, sg, sb, sa = src
    a = sa / 255 * alpha
    dr, dg, db, da = dst
    da_f = da / 255
    out_a = a + da_f * (1 - a)
    if out_a <= 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: round((s * a + d * da_f * (1 - a)) / out_a)
    return (mix(sr, dr), mix(sg, dg), mix(sb, db), round(out_a * 255))


def make_icon(path):
    size = 64
    c = size / 2
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def hexagon(radius):
        return [(c + math.cos(math.pi / 3 * i) * radius, c + math.sin(math.pi / 3 * i) * radius)
                for i in range(6)]

    layers = [
        # dark round backdrop
        ((16, 20, 32, 255), lambda x, y: (x - c) ** 2 + (y - c) ** 2 <= 31 ** 2),
        # hexagon ring
        ((40, 200, 230, 255), lambda x, y: point_in_polygon(x, y, hexagon(20))
         and not point_in_polygon(x, y, hexagon(15))),
        # centre pivot
        ((40, 200, 230, 255), lambda x, y: point_in_polygon(x, y, hexagon(7))),
    ]
    tri = [(c + 29, c), (c + 23, c - 6), (c + 23, c + 6)]
    layers.append(((255, 255, 255, 255), lambda x, y: point_in_polygon(x, y, tri)))
    for colour, inside in layers:
        for y in range(size):
            for x in range(size):
                cov = coverage(inside, x, y)
                if cov > 0:
                    pixels[y][x] = blend(pixels[y][x], colour, cov)
    write_png(path, size, size, pixels)


def make_small_circle(path):
    size = 32
    c = size / 2
    radius = 15.0
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            cov = coverage(lambda px, py: (px - c) ** 2 + (py - c) ** 2 <= radius ** 2, x, y)
            row.append((255, 255, 255, round(cov * 255)))
        pixels.append(row)
    write_png(path, size, size, pixels)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "image")
    os.makedirs(out, exist_ok=True)
    make_icon(os.path.join(out, "icon.png"))
    make_small_circle(os.path.join(out, "smallCircle.png"))


if __name__ == "__main__":
    main()
