#!/usr/bin/env python3
"""Draws the Ombrelix icon: an umbrella sheltering a camera's eye.

Writes the scalable SVG and the hicolor PNGs (48, 128, 256) into packaging/icons/ from one
description of the shapes, so the two never drift apart. Plain Python, no image library:
each PNG pixel is the average of 4 x 4 samples. Run it after changing a shape.
"""
import math
import os
import struct
import zlib

VIEW = 256
NAME = "org.ombrelix.ombrelix"

BACKGROUND = (31, 42, 54)
CANOPY = (216, 52, 44)
RING = (232, 238, 242)
IRIS = (43, 108, 176)
PUPIL = (13, 27, 42)
SHINE = (255, 255, 255)

CENTRE = 128.0
CANOPY_RADIUS = 92.0
SCALLOP_RADIUS = CANOPY_RADIUS / 3
SCALLOPS = [CENTRE - 2 * SCALLOP_RADIUS, CENTRE, CENTRE + 2 * SCALLOP_RADIUS]
FINIAL = (128.0, 34.0, 7.0)
EYE_Y = 172.0
EYE = [(44.0, RING), (30.0, IRIS), (14.0, PUPIL)]
GLINT = (138.0, 162.0, 6.0)
CORNER = 40.0
MARGIN = 8.0


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_rounded_square(x, y):
    low, high = MARGIN, VIEW - MARGIN
    if not (low <= x <= high and low <= y <= high):
        return False
    nx = min(max(x, low + CORNER), high - CORNER)
    ny = min(max(y, low + CORNER), high - CORNER)
    return in_circle(x, y, nx, ny, CORNER)


def in_canopy(x, y):
    if y > CENTRE or not in_circle(x, y, CENTRE, CENTRE, CANOPY_RADIUS):
        return False
    return not any(in_circle(x, y, sx, CENTRE, SCALLOP_RADIUS) for sx in SCALLOPS)


def colour_at(x, y):
    """The colour at a point of the 256 x 256 view, None outside the icon."""
    colour = BACKGROUND if in_rounded_square(x, y) else None
    if in_canopy(x, y) or in_circle(x, y, *FINIAL):
        colour = CANOPY
    for radius, ring in EYE:
        if in_circle(x, y, CENTRE, EYE_Y, radius):
            colour = ring
    if in_circle(x, y, *GLINT):
        colour = SHINE
    return colour


def png(size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * VIEW / size
                    y = (py + (sy + 0.5) / samples) * VIEW / size
                    colour = colour_at(x, y)
                    if colour:
                        total[0] += colour[0]
                        total[1] += colour[1]
                        total[2] += colour[2]
                        total[3] += 1
            covered = total[3]
            if covered:
                row += bytes([round(total[0] / covered), round(total[1] / covered),
                              round(total[2] / covered), round(255 * covered / samples ** 2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def svg():
    left = CENTRE - CANOPY_RADIUS
    canopy = "M %g,%g A %g,%g 0 0 1 %g,%g" % (left, CENTRE, CANOPY_RADIUS, CANOPY_RADIUS,
                                              CENTRE + CANOPY_RADIUS, CENTRE)
    for sx in reversed(SCALLOPS):
        canopy += " A %.3f,%.3f 0 0 0 %.3f,%g" % (SCALLOP_RADIUS, SCALLOP_RADIUS,
                                                  sx - SCALLOP_RADIUS, CENTRE)
    canopy += " Z"
    side = VIEW - 2 * MARGIN
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (VIEW, VIEW, VIEW, VIEW),
        '  <title>Ombrelix</title>',
        '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
        % (MARGIN, MARGIN, side, side, CORNER, hex_colour(BACKGROUND)),
        '  <path d="%s" fill="%s"/>' % (canopy, hex_colour(CANOPY)),
        '  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (*FINIAL, hex_colour(CANOPY)),
    ]
    for radius, ring in EYE:
        parts.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>'
                     % (CENTRE, EYE_Y, radius, hex_colour(ring)))
    parts.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (*GLINT, hex_colour(SHINE)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    scalable = os.path.join(root, "scalable")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, NAME + ".svg"), "w") as out:
        out.write(svg())
    for size in (48, 128, 256):
        folder = os.path.join(root, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, NAME + ".png"), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    main()
