#!/usr/bin/python3
"""Writes the seeds of the PLY fuzz target into corpus/importers_ply/: small files of every
encoding and of the shapes the reader takes apart (colours, normals, properties and elements of
no use, index lists of other types, quads, polygons, segments and points). Each seed's first
byte picks the mode (odd: a point cloud), as the target reads it.

  fuzz/make_ply_seeds.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "importers_ply")
CODES = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
         "float": "f", "double": "d"}


def encode(fmt, vertex, vertices, faces=(), list_types=("uchar", "int"), extras=False):
    head = f"ply\nformat {fmt} 1.0\ncomment a seed\nelement vertex {len(vertices)}\n"
    head += "".join(f"property {t} {n}\n" for t, n in vertex)
    if faces:
        head += f"element face {len(faces)}\n"
        if extras:
            head += "property uchar flag\n"
        head += f"property list {list_types[0]} {list_types[1]} vertex_indices\n"
    if extras:
        head += "element edge 1\nproperty int vertex1\nproperty list uchar float weights\n"
    head += "end_header\n"
    rows = [[(t, v) for (t, _), v in zip(vertex, values)] for values in vertices]
    for face in faces:
        row = [("uchar", 1)] if extras else []
        rows.append(row + [(list_types[0], len(face))] + [(list_types[1], i) for i in face])
    if extras:
        rows.append([("int", 0), ("uchar", 2), ("float", 0.5), ("float", 1.5)])
    if fmt == "ascii":
        return (head + "".join(" ".join(f"{v:g}" for _, v in row) + "\n" for row in rows)).encode()
    order = "<" if fmt == "binary_little_endian" else ">"
    body = b"".join(struct.pack(order + CODES[t], v) for row in rows for t, v in row)
    return head.encode() + body


XYZ = [("float", "x"), ("float", "y"), ("float", "z")]
RGB = [("uchar", "red"), ("uchar", "green"), ("uchar", "blue")]
NORMALS = [("float", "nx"), ("float", "ny"), ("float", "nz")]
GRID = [(x, y, (x + y) % 2, 40 * x, 80 * y, 200) for y in range(3) for x in range(3)]
CELLS = [(0, 1, 4), (0, 4, 3), (1, 2, 5, 4), (3, 4, 7, 6), (4, 5, 8, 7)]

SEEDS = {
    "ascii_grid": (0, encode("ascii", XYZ + RGB, GRID, CELLS)),
    "le_grid_extras": (0, encode("binary_little_endian", [("double", "w")] + XYZ + RGB,
                                 [(0.5,) + v for v in GRID], CELLS, extras=True)),
    "be_grid_ushort_uint": (0, encode("binary_big_endian", XYZ + RGB, GRID, CELLS, ("ushort", "uint"))),
    "le_cloud": (1, encode("binary_little_endian", XYZ + [("float", "red"), ("float", "green"),
                                                          ("float", "blue")],
                           [(i, i * i, -i, i / 8, 1 - i / 8, 0.5) for i in range(8)])),
    "ascii_normals": (0, encode("ascii", XYZ + NORMALS, [(0, 0, 0, 0, 0, 1), (1, 0, 0, 0, 0, 1),
                                                          (0, 1, 0, 0, 0, 1)], [(0, 1, 2)])),
    "ascii_polygon_segments_points": (0, encode(
        "ascii", XYZ, [(0, 0, 0), (2, 0, 0), (2, 1, 0), (1, 1, 0), (1, 2, 0), (0, 2, 0)],
        [(0, 1, 2, 3, 4, 5), (0, 3), (4,)])),
    "be_short_xyz_as_cloud": (1, encode("binary_big_endian", [("short", "x"), ("short", "y"),
                                                              ("short", "z")],
                                        [(1, 2, 3), (-4, 5, -6)], [(0, 1, 1)])),
}

os.makedirs(OUT, exist_ok=True)
for name, (mode, data) in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(bytes([mode]) + data)
