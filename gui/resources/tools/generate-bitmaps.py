#!/usr/bin/python3
"""Draws the greeter's bitmap artwork: the background picture (images/background.png) and the
Wi-Fi symbol held as a bitmap inside images/net_wifi_new.svg. Run from any directory; writes
next to this script's parent. Only the standard library is used, so the output is reproducible
on any machine."""

import base64
import math
import pathlib
import struct
import zlib

IMAGES = pathlib.Path(__file__).resolve().parent.parent / "images"

FIELD = (183, 214, 219)
TEAL = (34, 129, 144)
TEAL_LIT = (78, 163, 176)


def png(width, height, rows):
    """PNG bytes of an 8-bit RGBA image given as an iterable of row byte strings."""
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def background_rows(width=2880, height=2048):
    """A flat field crossed by two teal bars rising from the lower-left corner at 40 degrees;
    each bar is lit towards its upper face. Edges are antialiased over one pixel."""
    angle = math.radians(40)
    sin, cos = math.sin(angle), math.cos(angle)
    # Bars as ranges of the signed distance p = x*sin - (height - y)*cos from the line
    # through the lower-left corner (negative above the line).
    bars = [(-430.0, -120.0), (40.0, 190.0)]
    field = bytes(FIELD) + b"\xff"
    for y in range(height):
        v = height - 0.5 - y
        row = bytearray(field * width)
        for low, high in bars:
            # x range of the bar on this row, widened by a pixel for the antialiased edge
            x0 = max(0, int((low + v * cos) / sin) - 1)
            x1 = min(width, int((high + v * cos) / sin) + 2)
            for x in range(x0, x1):
                p = (x + 0.5) * sin - v * cos
                coverage = min(1.0, p - low + 0.5, high - p + 0.5)
                if coverage <= 0:
                    continue
                lit = (high - p) / (high - low)
                colour = mix(TEAL, TEAL_LIT, max(0.0, min(1.0, lit)) ** 2)
                colour = mix(FIELD, colour, coverage)
                row[4 * x:4 * x + 3] = bytes(colour)
        yield bytes(row)


def wifi_rows(size=24):
    """The Wi-Fi fan: three arcs of 90 degrees over a dot, black, antialiased by distance."""
    cx, cy = 12.0, 19.5
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            r = math.hypot(dx, dy)
            alpha = max(0.0, min(1.0, 2.0 - r)) if r < 2.5 else 0.0
            if dy < 0 and abs(dx) <= -dy:
                for radius in (5.0, 10.0, 15.0):
                    alpha = max(alpha, max(0.0, min(1.0, 1.5 - abs(r - radius))))
            row += bytes((0, 0, 0, round(255 * alpha)))
        rows.append(bytes(row))
    return rows


def main():
    (IMAGES / "background.png").write_bytes(png(2880, 2048, background_rows()))
    bitmap = base64.b64encode(png(24, 24, wifi_rows())).decode("ascii")
    (IMAGES / "net_wifi_new.svg").write_text(
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
        'width="24" height="24" viewBox="0 0 24 24">\n'
        f'  <image width="24" height="24" xlink:href="data:image/png;base64,{bitmap}"/>\n'
        '</svg>\n')


if __name__ == "__main__":
    main()
