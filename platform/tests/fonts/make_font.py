#!/usr/bin/python3
"""Writes a test font: copies of real font files with their family and PostScript names set.

    make_font.py DEST SOURCE FAMILY POSTSCRIPT [SOURCE FAMILY POSTSCRIPT ...]

One face gives a single font file; several faces (or DEST ending in ".ttc") a collection.
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection


def renamed(source, family, postscript):
    font = TTFont(source)
    names = font["name"]
    # Drop typographic names so that the family below is the one every reader sees.
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    style = names.getDebugName(2) or "Regular"
    for record_id, text in ((1, family), (4, f"{family} {style}"), (6, postscript)):
        names.setName(text, record_id, 3, 1, 0x409)
        names.setName(text, record_id, 1, 0, 0)
    return font


def main(argv):
    if len(argv) < 5 or (len(argv) - 2) % 3 != 0:
        sys.exit(__doc__)
    dest = argv[1]
    faces = [renamed(*argv[i:i + 3]) for i in range(2, len(argv), 3)]
    if len(faces) == 1 and not dest.endswith(".ttc"):
        faces[0].save(dest)
        return
    collection = TTCollection()
    collection.fonts = faces
    collection.save(dest)


if __name__ == "__main__":
    main(sys.argv)
