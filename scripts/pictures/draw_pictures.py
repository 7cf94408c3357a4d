#!/usr/bin/python3
"""Draws the pictures of the embedded-file table at build time.

    draw_pictures.py --list        prints the resource key of every picture
    draw_pictures.py OUTPUT_DIR    writes every picture below OUTPUT_DIR

A picture is rewritten only when its bytes change, so an unchanged picture
keeps its time stamp and the table is not regenerated for it.
"""

import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cursors  # noqa: E402
import icons  # noqa: E402
import panels  # noqa: E402
import tutorial  # noqa: E402
import workspace  # noqa: E402

PICTURES = {**cursors.PICTURES, **icons.PICTURES, **panels.PICTURES, **tutorial.PICTURES, **workspace.PICTURES}


def png_bytes(canvas):
    out = io.BytesIO()
    canvas.picture().save(out, format="PNG", optimize=True)
    return out.getvalue()


def write_if_changed(path, data):
    if os.path.exists(path):
        with open(path, "rb") as existing:
            if existing.read() == data:
                return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "--list":
        for key in sorted(PICTURES):
            print(key)
        return 0
    for key in sorted(PICTURES):
        write_if_changed(os.path.join(argv[1], key), png_bytes(PICTURES[key]()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
