#!/usr/bin/python3
"""Seeds a device root with stand-in system fonts, a few user fonts, the Tweak Mode library
and a lock-screen widget.

    seed-device-root.py [--force] ROOT

The system font folder "/System/Library/Fonts/Cache/" gets every file that Kernwell can
replace, each a real font (DejaVu Serif renamed) carrying the family name the installer
checks for it. The user font folders under "/private/var/mobile/Library/VoZorez2/" get one
font per script (DejaVu Sans renamed), so that a newcomer can apply a font and see the system
files change. The Tweak Mode tweak's library is a stand-in file (Kernwell only checks that it
can be read), one user application gives Tweak Mode something to configure, and one widget
under "/System/Library/LockCydgets/" carries the marker pair of the Cydget tab.

A seeding writes "/.kernwell/seeded" inside the root last: a root that has it is left alone
unless --force is given, which writes every file again. Any other root is seeded where it
stands, and that writes only the files it lacks: a seeding that was cut short is completed by
the next run, and a root of an older copy of this tool (which wrote no such file) gets what it
lacks and the marker. No file a root holds is written over: the fonts a user applied or changed
stay as they are. Runs that seed a root in place take turns (each holds a lock on the root's
folder).

A root that does not exist yet, or is an empty folder, is built beside it (in a hidden folder
".ROOTNAME.seeding-*") and renamed into place: a run that fails (no fontTools, no room) leaves
it as it was, never half seeded. What a run that was killed left beside the root goes at the
next run, unless a run is seeding that root at the time: runs that seed hold a shared lock
on the root's parent folder, and the leftovers go only under the exclusive one.

The sample emoji font also carries colour glyph images (faces), enough for the emoji preview
to show every image it has a place for.

Some script screens also set the Latin and keyboard slots (Arabic the keyboard; Hebrew and
Thai every Latin slot; Korean the keyboard and the system font), whose files the installer
takes from the font's folder directly under "VoZorez2/", as a script font's own package
lays them out. Those samples get a full Latin companion there, so that every sample applies
without an error from its own screen and from the basic Latin one.
"""
import argparse
import errno
import fcntl
import functools
import os
import plistlib
import runpy
import shutil
import signal
import struct
import sys
import tempfile
import types
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
make_font = None

SYSTEM_FOLDER = "System/Library/Fonts/Cache"
USER_FOLDER = "private/var/mobile/Library/VoZorez2"

# Written last by a seeding: the root it is in is seeded.
SEEDED_MARKER = ".kernwell/seeded"
SEEDED_MARKER_TEXT = "seeded by tools/seed-device-root.py\n"

# KERNWELL_SEEDING_STOP_AFTER=N stops a run (SIGSTOP) once it has written N files, so that a
# test can kill it there, as a kill or a power loss cuts a seeding short.
STOP_AFTER = "KERNWELL_SEEDING_STOP_AFTER"

# The Tweak Mode tweak is installed through the package manager on the phone; Kernwell only
# reads its library to learn that it is there.
TWEAK_MODE_LIBRARY = "Library/MobileSubstrate/DynamicLibraries/KernwellTweakMode.dylib"
TWEAK_MODE_LIBRARY_TEXT = (
    "Stand-in for the Kernwell Tweak Mode library. Kernwell only checks that this file can be\n"
    "read; the tweak that reads KernwellTweakMode.plist is not part of Kernwell.\n")

# A user application, so that Tweak Mode lists one to configure.
APPLICATION = "private/var/mobile/Containers/Bundle/Application/Sample/Reader.app"
APPLICATION_INFO = {"CFBundleIdentifier": "com.example.reader", "CFBundleDisplayName": "Reader"}

# A lock-screen widget whose style sheet carries the Cydget tab's markers around its font's
# source, as a widget prepared for Kernwell does.
WIDGET = "System/Library/LockCydgets/Kernwell Clock.cydget"
WIDGET_HTML = """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<style>
@font-face {
  font-family: "WidgetFont";
  /* Kernwell { */src: local("Helvetica");/* } */
}
body { font-family: "WidgetFont"; color: white; text-align: center; }
</style>
</head>
<body>
<p id="time">12:00</p>
<script>
document.getElementById("time").textContent =
    new Date().toTimeString().slice(0, 5);
</script>
</body>
</html>
"""

# Family each replaceable system file carries, as the installer checks it.
SYSTEM_FILES = {
    "Geeza Pro": ["GeezaPro.ttc", "GeezaPro.ttf", "GeezaProBold.ttf", "GeezaProLight.ttf"],
    "Heiti": ["STHeiti-Light.ttc", "STHeiti-Medium.ttc", "STHeiti-Thin.ttc",
              "STHeiti-UltraLight.ttc"],
    "Hiragino Kaku Gothic": ["HiraginoKakuGothicW1.ttc", "HiraginoKakuGothicW2.ttc",
                             "HiraginoKakuGothicW3.ttc", "HiraginoKakuGothicW6.ttc"],
    "Arial Hebrew": ["ArialHB.ttc"],
    "Thonburi": ["Thonburi.ttc"],
    "Khmer Sangam MN": ["KhmerSangamMN.ttf"],
    "Apple SD Gothic Neo": ["AppleSDGothic.otf", "AppleSDGothicNeo-Bold.otf",
                            "AppleSDGothicNeo-Light.otf", "AppleSDGothicNeo-Medium.otf",
                            "AppleSDGothicNeo-Regular.otf", "AppleSDGothicNeo-SemiBold.otf",
                            "AppleSDGothicNeo-Thin.otf", "AppleSDGothicNeo-UltraLight.otf"],
    "Georgia": ["Georgia.ttf", "GeorgiaBold.ttf", "GeorgiaItalic.ttf", "GeorgiaBoldItalic.ttf"],
    "Keycaps": ["Keycaps.ttc", "KeycapsPad.ttc"],
    ".PhoneKeyCaps": ["PhoneKeyCaps.ttf"],
    "DIN Alternate": ["DINAlternate-bold.ttf"],
    "Helvetica": ["_H_Helvetica.ttc", "_UH_Helvetica.ttc"],
    "Helvetica Neue": ["_H_HelveticaNeue.ttc", "_UH_HelveticaNeue.ttc",
                       "_H_HelveticaNeueLights.ttc", "_UH_HelveticaNeueLights.ttc",
                       "_H_HelveticaNeueInterface.ttc", "_UH_HelveticaNeueInterface.ttc",
                       "_H_HelveticaNeueExtras.ttc", "_UH_HelveticaNeueExtras.ttc"],
    "Apple Color Emoji": ["AppleColorEmoji.ttf", "AppleColorEmoji@2x.ttf"],
}

# The files of the basic Latin slots (DIN Alternate, Georgia, the keyboard, the system font)
# as a user font supplies them.
LATIN = {
    "DIN Alternate": ["DINAlternate-bold.ttf"],
    "Georgia": ["Georgia.ttf", "GeorgiaBold.ttf", "GeorgiaItalic.ttf", "GeorgiaBoldItalic.ttf"],
    "Keycaps": ["Keycaps.ttc", "KeycapsPad.ttc"],
    ".PhoneKeyCaps": ["PhoneKeyCaps.ttf"],
    # Under the names without "_H_"/"_UH_": one file serves both system files.
    "Helvetica": ["Helvetica.ttc"],
    "Helvetica Neue": ["HelveticaNeue.ttc", "HelveticaNeueLights.ttc",
                       "HelveticaNeueInterface.ttc", "HelveticaNeueExtras.ttc"],
}

# One user font per script folder: (subfolder, font name, {family: [files]}). A script
# font whose screen sets Latin or keyboard slots has its Latin companion in the root folder
# ("") under the same name.
USER_FONTS = [
    ("", "Kernwell Sans", LATIN),
    ("Arabic", "Kernwell Naskh", {"Geeza Pro": SYSTEM_FILES["Geeza Pro"]}),
    ("", "Kernwell Naskh", LATIN),
    ("CK", "Kernwell Ming", {"Heiti": SYSTEM_FILES["Heiti"]}),
    ("Japanese", "Kernwell Mincho", {"Hiragino Kaku Gothic": SYSTEM_FILES["Hiragino Kaku Gothic"]}),
    ("Hebrew", "Kernwell Frank", {"Arial Hebrew": SYSTEM_FILES["Arial Hebrew"]}),
    ("", "Kernwell Frank", LATIN),
    ("Thai", "Kernwell Loop", {"Thonburi": SYSTEM_FILES["Thonburi"]}),
    ("", "Kernwell Loop", LATIN),
    ("Khmer", "Kernwell Moul", {"Khmer Sangam MN": SYSTEM_FILES["Khmer Sangam MN"]}),
    ("Korean", "Kernwell Myeongjo", {"Apple SD Gothic Neo": SYSTEM_FILES["Apple SD Gothic Neo"]}),
    ("", "Kernwell Myeongjo", LATIN),
    ("Emoji", "Kernwell Faces", {"Apple Color Emoji": SYSTEM_FILES["Apple Color Emoji"]}),
]


# The emoji preview shows the glyph images that the emoji screen cuts out of a font by their
# PNG signature: images 427 to 849, image n from the (2n - 1)-th signature. The sample emoji
# font carries enough images to fill every place.
EMOJI_IMAGE_COUNT = 2 * 849
EMOJI_IMAGE_SIZE = 64
EMOJI_FACE_COLOURS = [(0xFF, 0xCC, 0x33), (0xFF, 0x99, 0x33), (0xFF, 0x99, 0xCC),
                      (0x99, 0xDD, 0x66), (0x66, 0xBB, 0xFF), (0xBB, 0x99, 0xFF)]


def png(size, palette, pixels):
    """A PNG file of size x size palette indices (rows of bytes); index 0 is transparent."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + row for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(bytes(colour) for colour in palette)) +
            chunk(b"tRNS", b"\0") +
            chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def face(expression):
    """The palette indices of a face: 1 the face, 2 its features, 3 its tongue or cheeks."""
    size = EMOJI_IMAGE_SIZE
    pixels = []
    for row in range(size):
        y = (row + 0.5) / size * 2 - 1
        line = bytearray()
        for column in range(size):
            x = (column + 0.5) / size * 2 - 1
            index = 0
            if x * x + y * y <= 0.9:
                index = 1
                left_eye = (x + 0.33) ** 2 + (y + 0.25) ** 2 <= 0.012
                right_eye = (x - 0.33) ** 2 + (y + 0.25) ** 2 <= 0.012
                if expression == "wink":
                    right_eye = abs(y + 0.25) <= 0.04 and abs(x - 0.33) <= 0.14
                ring = x * x + (y - 0.05) ** 2
                lower = y > 0.15
                if expression in ("smile", "wink"):
                    mouth = lower and 0.2 <= ring <= 0.3
                elif expression == "grin":
                    mouth = lower and ring <= 0.3
                elif expression == "sad":
                    frown = x * x + (y - 0.85) ** 2
                    mouth = y < 0.6 and 0.1 <= frown <= 0.17
                elif expression == "surprised":
                    mouth = 0.012 <= x * x + (y - 0.45) ** 2 <= 0.04
                else:
                    mouth = abs(y - 0.42) <= 0.04 and abs(x) <= 0.3
                if left_eye or right_eye or mouth:
                    index = 2
                if expression == "grin" and mouth and y > 0.4:
                    index = 3
            line.append(index)
        pixels.append(bytes(line))
    return pixels


@functools.cache
def emoji_images():
    """EMOJI_IMAGE_COUNT glyph images: faces of every expression and colour in turn, so that
    the images the preview shows (every other one) take every face in turn too. Each holds the
    PNG signature once, at its start, so that cutting by signatures yields whole images."""
    faces = []
    for expression in ("smile", "grin", "wink", "surprised", "neutral", "sad"):
        pixels = face(expression)
        for colour in EMOJI_FACE_COLOURS:
            image = png(EMOJI_IMAGE_SIZE, [(0, 0, 0), colour, (0x44, 0x33, 0x22),
                                           (0xEE, 0x55, 0x55)], pixels)
            assert image.count(b"PNG") == 1, "a face holds a second PNG signature"
            faces.append(image)
    return [faces[(number // 2) % len(faces)] for number in range(EMOJI_IMAGE_COUNT)]


def postscript(text):
    return "".join(c for c in text if c.isalnum() or c in ".-")


def faces_for(family, file_name, source, prefix):
    # The keyboard of newer phones loads its faces from "Keycaps.ttc" by PostScript name.
    if family == "Keycaps":
        return [(source, family, name) for _, _, name in make_font.KEYBOARD_FACES]
    return [(source, family, postscript(f"{prefix}{family}"))]


def load_make_font():
    """make-font.py is a command, not a module: its functions are taken by running it as one."""
    global make_font
    if make_font is None:
        make_font = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "make-font.py")))
    return make_font


def write_text(path, text):
    """Writes `path` beside it and renames it into place, as make_font writes a font: a run
    killed meanwhile leaves no half-written file under its name."""
    def save(temporary):
        with open(temporary, "w", encoding="utf-8") as stream:
            stream.write(text)

    mask = os.umask(0)
    os.umask(mask)
    make_font.write_beside(path, save, 0o666 & ~mask)


def text_file(text):
    return lambda path: write_text(path, text)


def font_file(faces, colour=False):
    return lambda path: make_font.write_font(path, faces,
                                             images=emoji_images() if colour else (),
                                             ppem=EMOJI_IMAGE_SIZE)


def seeding_files():
    """Every file of a seeding in the order it is written: (its path inside the root, a function
    that writes it at a host path)."""
    files = [
        (TWEAK_MODE_LIBRARY, text_file(TWEAK_MODE_LIBRARY_TEXT)),
        (os.path.join(APPLICATION, "Info.plist"),
         text_file(plistlib.dumps(APPLICATION_INFO).decode("utf-8"))),
        (os.path.join(WIDGET, "Widget.html"), text_file(WIDGET_HTML)),
    ]
    for family, file_names in SYSTEM_FILES.items():
        for file_name in file_names:
            files.append((os.path.join(SYSTEM_FOLDER, file_name),
                          font_file(faces_for(family, file_name, "DejaVuSerif.ttf", "Stock"))))
    for subfolder, name, families in USER_FONTS:
        folder = os.path.join(USER_FOLDER, subfolder, f"{name}.font")
        for family, file_names in families.items():
            user_family = family if family.startswith(".") else f"{family} {name}"
            for file_name in file_names:
                faces = faces_for(user_family if family != "Keycaps" else family, file_name,
                                  "DejaVuSans.ttf", name)
                files.append((os.path.join(folder, file_name),
                              font_file(faces, colour=family == "Apple Color Emoji")))
    files.append((os.path.join(USER_FOLDER, "Unported", "KernwellMono.ttf"),
                  font_file([("DejaVuSansMono.ttf", "Kernwell Mono", "KernwellMono")])))
    return files


def stop_after():
    """The number of files after which a run stops itself, 0 for none (STOP_AFTER)."""
    value = os.environ.get(STOP_AFTER, "")
    return int(value) if value.isdigit() else 0


def seed(root, replace=False):
    """Writes every file of a seeding that `root` lacks (with `replace`, every one), then the
    marker of a finished seeding."""
    written, stop = 0, stop_after()
    for path, write in seeding_files():
        target = os.path.join(root, path)
        # Written before the run that wrote it was cut short, or changed by the user since.
        if os.path.lexists(target) and not replace:
            continue
        write(target)
        written += 1
        if written == stop:
            os.kill(os.getpid(), signal.SIGSTOP)
    write_text(os.path.join(root, SEEDED_MARKER), SEEDED_MARKER_TEXT)


def is_seeded(root):
    """True when a seeding of `root` has run to its end."""
    return os.path.isfile(os.path.join(root, SEEDED_MARKER))


def remove_unfinished_writes(root):
    """Removes the files that a killed run was writing beside their places in `root`."""
    folders = {os.path.dirname(os.path.join(root, path)) for path, _ in seeding_files()}
    folders.add(os.path.dirname(os.path.join(root, SEEDED_MARKER)))
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            path = os.path.join(folder, name)
            if name.startswith(make_font.TEMPORARY_PREFIX) and os.path.isfile(path) and \
                    not os.path.islink(path):
                os.unlink(path)


def seed_in_place(root, replace):
    """Seeds `root`, an existing folder, where it stands: writes what it lacks (every file with
    `replace`). One such run at a time: the next one waits for the lock on the root's folder,
    then finds the root seeded."""
    lock = os.open(root, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if is_seeded(root) and not replace:
            return
        remove_unfinished_writes(root)
        seed(root, replace)
    finally:
        os.close(lock)


def is_new(root):
    """True when `root` does not exist yet or is an empty folder (not a link to one)."""
    if os.path.islink(root):
        return False
    try:
        return not os.listdir(root)
    except FileNotFoundError:
        return True
    except OSError:
        return False


def missing_ancestors(folder):
    """The folders from `folder` up that do not exist yet, deepest first."""
    missing = []
    while folder and not os.path.lexists(folder):
        missing.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return missing


def staging_prefix(root):
    """The start of the names of the folders in which `root` is built."""
    return f".{os.path.basename(root)}.seeding-"


def open_parent(root):
    """A descriptor of the folder that holds `root`, for its lock; None when there is none."""
    try:
        return os.open(os.path.dirname(root), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return None


def remove_leftovers(root):
    """Removes the folders beside `root` that killed seedings of it left, unless a seeding of
    it is under way (it holds the shared lock on the parent folder)."""
    root = os.path.abspath(root)
    parent = open_parent(root)
    if parent is None:
        return
    try:
        fcntl.flock(parent, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(parent)
        return
    try:
        folder = os.path.dirname(root)
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name.startswith(staging_prefix(root)) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
    except OSError:
        pass
    finally:
        os.close(parent)


def seed_new(root):
    """Seeds a root that does not exist yet (or is empty) beside it, then renames it into place."""
    root = os.path.abspath(root)
    parent = os.path.dirname(root)
    created = missing_ancestors(parent)
    os.makedirs(parent, exist_ok=True)
    # Held while this run builds the root beside it, and let go by the kernel however the run
    # ends: its folder is not taken for a leftover meanwhile.
    lock = open_parent(root)
    try:
        if lock is not None:
            fcntl.flock(lock, fcntl.LOCK_SH)
        build_and_rename(root, parent, created)
    finally:
        if lock is not None:
            os.close(lock)


def build_and_rename(root, parent, created):
    """seed_new's work: `created` are the folders up from `parent` that it made."""
    staging = None
    try:
        staging = tempfile.mkdtemp(dir=parent, prefix=staging_prefix(root))
        # mkdtemp makes a private folder; the root gets the rights a plain new folder would.
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(staging, 0o777 & ~mask)
        seed(staging)
        try:
            # Replaces an empty folder; fails when another run filled the root meanwhile.
            os.rename(staging, root)
            staging = None
        except OSError as error:
            if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
            if not os.path.isdir(os.path.join(root, SYSTEM_FOLDER)):
                raise
    except BaseException as error:
        # The trouble is told for the root the user knows, not for the folder beside it.
        name = getattr(error, "filename", None)
        if staging and isinstance(name, str) and name.startswith(staging):
            error.filename = root + name[len(staging):]
        if staging:
            shutil.rmtree(staging, ignore_errors=True)
        for folder in created:
            try:
                os.rmdir(folder)
            except OSError:
                break
        raise
    if staging:
        shutil.rmtree(staging, ignore_errors=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--force", action="store_true")
    parser.add_argument("root")
    args = parser.parse_args(argv[1:])
    remove_leftovers(args.root)
    if is_seeded(args.root) and not args.force:
        return 0
    try:
        load_make_font()
    except ImportError as error:
        print(f"seed-device-root: cannot seed {args.root}: Python's fontTools is missing "
              f"({error}); scripts/install-deps.sh installs it", file=sys.stderr)
        return 1
    try:
        if is_new(args.root):
            seed_new(args.root)
        else:
            seed_in_place(args.root, args.force)
    except OSError as error:
        # A root that is a file, a file where a folder belongs, no room or no right to write.
        reason = error.strerror or str(error)
        where = f" ({error.filename})" if error.filename else ""
        print(f"seed-device-root: cannot seed {args.root}: {reason}{where}", file=sys.stderr)
        return 1
    print(f"seeded the device root {args.root}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
