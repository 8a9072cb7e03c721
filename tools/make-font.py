#!/usr/bin/python3
"""Makes real font files with chosen family and PostScript names.

Each face is a copy of a freely licensed font (DejaVu, from Debian's fonts-dejavu-core) whose
name table is rewritten, so that every font reader sees the given family and PostScript
names while the outlines stay real.

    make-font.py [--pad BYTES] DEST SOURCE FAMILY POSTSCRIPT [SOURCE FAMILY POSTSCRIPT ...]
    make-font.py [--pad BYTES] --keyboard-faces DEST
    make-font.py --manifest FILE

SOURCE is a font file path, or a bare file name looked up in the DejaVu folder
("DejaVuSans.ttf"). One face gives a single font file; several faces, or a DEST ending in
".ttc", give a collection. --keyboard-faces writes the collection of the eight keyboard faces
that newer phones expect in "Keycaps.ttc". --pad adds a private table of that many bytes, for
large files. A manifest is a JSON list of {"path", "faces": [[SOURCE, FAMILY, POSTSCRIPT],
...], "pad"} objects, made in one run. Every file is written beside its destination, flushed
to the disk and renamed into place, so concurrent runs never see half a font, nor does anyone
after a power loss.
"""
import argparse
import io
import json
import os
import sys
import tempfile

from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.ttCollection import TTCollection

DEJAVU_FOLDER = "/usr/share/fonts/truetype/dejavu"

# The start of the name of the file a font is written to beside its destination: a run killed
# while writing leaves one behind.
TEMPORARY_PREFIX = ".make-font-"

KEYBOARD_FACES = [
    ("DejaVuSans.ttf", "Keycaps", ".Keycaps-Keys"),
    ("DejaVuSans-Bold.ttf", "Keycaps", ".KeycapsA-Keys"),
    ("DejaVuSans-Oblique.ttf", "Keycaps", ".KeycapsB-Keys"),
    ("DejaVuSansCondensed.ttf", "Keycaps", ".Keycaps-Popups"),
    ("DejaVuSansCondensed-Bold.ttf", "Keycaps", ".KeycapsA-Popups"),
    ("DejaVuSansCondensed-Oblique.ttf", "Keycaps", ".KeycapsB-Popups"),
    ("DejaVuSans-ExtraLight.ttf", "Keycaps", ".Keycaps-Light"),
    ("DejaVuSansMono.ttf", "Keycaps", ".Keycaps-Thin"),
]


def source_path(source):
    if os.sep in source:
        return source
    return os.path.join(DEJAVU_FOLDER, source)


def add_images(font, images, ppem):
    """Gives the last len(images) glyphs colour images (PNG files, in order) in an "sbix" strike,
    as colour emoji fonts carry them; the other glyphs keep their outlines."""
    # Only colour fonts need these: a fontTools without them still makes every other font.
    from fontTools.ttLib.tables.sbixGlyph import Glyph as ImageGlyph
    from fontTools.ttLib.tables.sbixStrike import Strike

    strike = Strike(ppem=ppem, resolution=72)
    names = font.getGlyphOrder()[-len(images):]
    for name, image in zip(names, images):
        strike.glyphs[name] = ImageGlyph(glyphName=name, graphicType="png ", imageData=image)
    table = newTable("sbix")
    table.strikes[ppem] = strike
    font["sbix"] = table


def renamed(source, family, postscript, pad, images=(), ppem=0):
    font = TTFont(source_path(source))
    names = font["name"]
    # Typographic names would win over the family below in some readers: drop them.
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    style = names.getDebugName(2) or "Regular"
    for name_id, text in ((1, family), (4, f"{family} {style}"), (6, postscript)):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    if pad > 0:
        # A private table that font readers skip: it only makes the file larger.
        filler = newTable("KWpd")
        seed = (postscript.encode("utf-8") or b"pad") + b"\0"
        filler.data = (seed * (pad // len(seed) + 1))[:pad]
        font["KWpd"] = filler
    if images:
        add_images(font, images, ppem)
    return font


def write_beside(path, data, mode=0o644):
    """Writes `data` (bytes) at `path` through a file beside it, flushed to the disk and then
    renamed into place with `mode`: a run killed or a power lost meanwhile leaves no
    half-written file under its name, only a temporary one (TEMPORARY_PREFIX)."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=TEMPORARY_PREFIX)
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fchmod(stream.fileno(), mode)
            os.fsync(stream.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def font_data(faces, collection=False, pad=0, images=(), ppem=64):
    """The bytes of a font file of the faces: a collection when `collection` or when there are
    several. `images`, PNG files of `ppem` pixels, become colour glyph images of every face
    (add_images)."""
    if not faces:
        raise ValueError("no faces")
    fonts = [renamed(source, family, postscript, pad, images, ppem)
             for source, family, postscript in faces]
    stream = io.BytesIO()
    if len(fonts) == 1 and not collection:
        fonts[0].save(stream)
    else:
        whole = TTCollection()
        whole.fonts = fonts
        whole.save(stream)
    return stream.getvalue()


def write_font(path, faces, pad=0, images=(), ppem=64):
    """Writes the faces at `path`, a collection when it ends in ".ttc" (font_data)."""
    if not faces:
        raise ValueError(f"{path}: no faces")
    write_beside(path, font_data(faces, path.endswith(".ttc"), pad, images, ppem))


def run_manifest(manifest_path):
    with open(manifest_path, encoding="utf-8") as handle:
        entries = json.load(handle)
    for entry in entries:
        write_font(entry["path"], [tuple(face) for face in entry["faces"]], int(entry.get("pad", 0)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--manifest")
    parser.add_argument("--keyboard-faces", action="store_true")
    parser.add_argument("--pad", type=int, default=0)
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args(argv[1:])
    if args.manifest:
        run_manifest(args.manifest)
        return 0
    if args.keyboard_faces:
        if len(args.rest) != 1:
            parser.error("--keyboard-faces takes exactly one DEST")
        write_font(args.rest[0], KEYBOARD_FACES, args.pad)
        return 0
    if len(args.rest) < 4 or (len(args.rest) - 1) % 3 != 0:
        parser.error("expected DEST and one or more SOURCE FAMILY POSTSCRIPT triples")
    dest = args.rest[0]
    faces = [tuple(args.rest[i:i + 3]) for i in range(1, len(args.rest), 3)]
    write_font(dest, faces, args.pad)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
