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

Only a root that is the tool's to fill is seeded: one that does not exist yet, one whose
system font folder is missing, empty or holds no font, and one a seeding of which has begun.
A seeding writes "/.kernwell/seeding" inside the root before its first file and
"/.kernwell/seeded" after its last (then removes the first): a root that has the second is
left alone unless --force is given, which writes every file again. A root that has the first
is completed: a seeding cut short writes at its next run the files the root lacks. A root
whose system fonts are its own (a user's, or those of an older copy of this tool, which wrote
no mark and left its roots whole) is left as it stands, with a line saying so. No file a root
holds is written over: the fonts a user applied or changed stay as they are. Each file is
written beside its place, flushed to the disk and renamed in, and the folders are flushed
before the mark of a finished seeding, so that a power lost meanwhile leaves no empty font
under a finished mark. Runs that seed a root in place take turns (each holds a lock on the
root's folder).

Every path inside the root is resolved as Kernwell resolves device paths: a link in the root
is followed inside it (an absolute target names a device path, as a phone's relocated font
folder does), and a root where a folder the tool writes into lies beyond a link whose target
climbs above the root is refused, with a failing status and nothing written; nothing outside
the root is ever written, made or removed.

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
import collections
import errno
import fcntl
import functools
import os
import plistlib
import runpy
import secrets
import shutil
import stat
import struct
import sys
import tempfile
import types
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
make_font = None

SYSTEM_FOLDER = "System/Library/Fonts/Cache"
USER_FOLDER = "private/var/mobile/Library/VoZorez2"

# Written first by a seeding, before any file: the root is the tool's to fill, and a run that
# finds the mark completes the seeding.
BEGUN_MARKER = ".kernwell/seeding"
BEGUN_MARKER_TEXT = "a seeding by tools/seed-device-root.py has begun here\n"
# Written last by a seeding: the root it is in is seeded.
SEEDED_MARKER = ".kernwell/seeded"
SEEDED_MARKER_TEXT = "seeded by tools/seed-device-root.py\n"

# The names of font files: a system font folder holding one is a root's own.
FONT_SUFFIXES = (".ttf", ".ttc", ".otf")

# The bound the program (and the kernel) puts on a chain of links.
MAX_LINKS = 40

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


class LeadsOut(Exception):
    """A link met on the way to a folder of the root whose target climbs above the root."""

    def __init__(self, link, target):
        super().__init__(f"{link} is a link that leads out of the device root ({target})")


def components(path):
    return [name for name in path.split("/") if name not in ("", ".")]


def close_quietly(descriptor):
    if descriptor is not None:
        os.close(descriptor)


class DeviceRoot:
    """A device root held open, inside which every path the tool reads, writes, creates or
    removes is resolved as the program resolves device paths: one component at a time, the
    host never following a link. A link is followed inside the root, an absolute target naming
    a device path (it starts again at the root, as a phone's relocated font folder does); a
    target that climbs above the root leads out of it and is refused (LeadsOut). Paths are
    device paths without their leading "/". Each folder the root's writes changed is flushed
    to the disk by flush()."""

    def __init__(self, path):
        self.path = path
        self.fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self._changed = {}

    def close(self):
        for descriptor in self._changed.values():
            os.close(descriptor)
        self._changed.clear()
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.close()

    def open_folder(self, folder, create=False):
        """A descriptor of the folder at `folder`, which the caller closes, or None when there is
        no such folder and `create` is false; with `create` the missing folders are made."""
        todo = collections.deque(components(folder))
        # (name, descriptor) of each folder on the way down; None for one that does not exist.
        way = []
        links, last_link = 0, None
        try:
            while todo:
                name = todo.popleft()
                if name == "..":
                    if not way:
                        raise LeadsOut(*(last_link or ("/" + folder, folder)))
                    close_quietly(way.pop()[1])
                    continue
                parent = way[-1][1] if way else self.fd
                if parent is None:
                    way.append((name, None))
                    continue
                here = "/" + "/".join([entry for entry, _ in way] + [name])
                descriptor, target = self._enter(parent, name, here, create)
                if target is None:
                    way.append((name, descriptor))
                    continue
                links += 1
                if links > MAX_LINKS:
                    raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), here)
                last_link = (here, target)
                if target.startswith("/"):
                    while way:
                        close_quietly(way.pop()[1])
                todo.extendleft(reversed(components(target)))
            return way.pop()[1] if way else os.dup(self.fd)
        finally:
            for _, descriptor in way:
                close_quietly(descriptor)

    def _enter(self, parent, name, here, create):
        """The folder `name` in the folder `parent`, its link not followed: (its descriptor, None),
        (None, None) when there is none and `create` is false (with `create` it is made), or
        (None, the link's target). `here` is its device path, for errors."""
        while True:
            try:
                return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                               dir_fd=parent), None
            except FileNotFoundError:
                if not create:
                    return None, None
                try:
                    os.mkdir(name, 0o777, dir_fd=parent)
                    self.changed(parent)
                except FileExistsError:
                    pass  # made meanwhile: looked at again
                except OSError as error:
                    error.filename = here
                    raise
            except OSError as error:
                if error.errno not in (errno.ELOOP, errno.ENOTDIR):
                    error.filename = here
                    raise
                try:
                    return None, os.readlink(name, dir_fd=parent)
                except OSError:
                    raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR),
                                             here) from None

    def lstat(self, path):
        """The item at `path` as lstat sees it (a link in the last place is not followed), or
        None when there is none, or it lies beyond a link that leads out or a file."""
        folder, name = os.path.split(path)
        try:
            descriptor = self.open_folder(folder)
        except (LeadsOut, NotADirectoryError):
            return None
        if descriptor is None:
            return None
        try:
            return os.stat(name, dir_fd=descriptor, follow_symlinks=False)
        except FileNotFoundError:
            return None
        finally:
            os.close(descriptor)

    def holds_file(self, path):
        found = self.lstat(path)
        return found is not None and stat.S_ISREG(found.st_mode)

    def names_in(self, folder):
        """The names in `folder`; none when it is not there (as lstat)."""
        try:
            descriptor = self.open_folder(folder)
        except (LeadsOut, NotADirectoryError):
            return []
        if descriptor is None:
            return []
        try:
            return os.listdir(descriptor)
        finally:
            os.close(descriptor)

    def write(self, path, produce, mode, replace=False):
        """Writes the bytes `produce()` gives at `path` unless the root holds something there
        (with `replace`, in any case), through a file beside it that is flushed, then renamed
        into place: a run killed or a power lost meanwhile leaves no half-written file under its
        name, only a temporary one (make_font.TEMPORARY_PREFIX). True when it wrote."""
        folder, name = os.path.split(path)
        descriptor = self.open_folder(folder, create=True)
        try:
            if not replace and self._holds(descriptor, name):
                return False
            self._write_beside(descriptor, name, produce(), mode)
            self.changed(descriptor)
            return True
        except OSError as error:
            # Named by its device path, not by its name in its folder.
            error.filename = "/" + path
            raise
        finally:
            os.close(descriptor)

    @staticmethod
    def _holds(folder, name):
        try:
            os.stat(name, dir_fd=folder, follow_symlinks=False)
            return True
        except FileNotFoundError:
            return False

    @classmethod
    def _write_beside(cls, folder, name, data, mode):
        temporary, stream = cls._create_temporary(folder, mode)
        try:
            with os.fdopen(stream, "wb") as output:
                output.write(data)
                output.flush()
                os.fsync(output.fileno())
            os.rename(temporary, name, src_dir_fd=folder, dst_dir_fd=folder)
        except BaseException:
            try:
                os.unlink(temporary, dir_fd=folder)
            except OSError:
                pass
            raise

    @staticmethod
    def _create_temporary(folder, mode):
        for _ in range(100):
            name = make_font.TEMPORARY_PREFIX + secrets.token_hex(6)
            try:
                return name, os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                                     os.O_CLOEXEC, mode, dir_fd=folder)
            except FileExistsError:
                continue
        raise FileExistsError(errno.EEXIST, "no free temporary name", make_font.TEMPORARY_PREFIX)

    def remove_temporaries(self, folder):
        """Removes the files a killed run was writing beside their places in `folder`."""
        try:
            descriptor = self.open_folder(folder)
        except (LeadsOut, NotADirectoryError):
            return
        if descriptor is None:
            return
        try:
            for name in os.listdir(descriptor):
                if not name.startswith(make_font.TEMPORARY_PREFIX):
                    continue
                found = os.stat(name, dir_fd=descriptor, follow_symlinks=False)
                if stat.S_ISREG(found.st_mode):
                    os.unlink(name, dir_fd=descriptor)
        finally:
            os.close(descriptor)

    def remove(self, path):
        folder, name = os.path.split(path)
        descriptor = self.open_folder(folder)
        if descriptor is None:
            return
        try:
            os.unlink(name, dir_fd=descriptor)
            self.changed(descriptor)
        except FileNotFoundError:
            pass
        finally:
            os.close(descriptor)

    def changed(self, folder):
        """Notes that an entry of `folder` (a descriptor) was made, renamed or removed."""
        found = os.fstat(folder)
        key = (found.st_dev, found.st_ino)
        if key not in self._changed:
            self._changed[key] = os.dup(folder)

    def flush(self):
        """Flushes to the disk the folders changed since the last flush."""
        while self._changed:
            _, descriptor = self._changed.popitem()
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)


def write_text(root, path, text, replace=False):
    return root.write(path, lambda: text.encode("utf-8"), 0o666, replace)


def text_file(text):
    return lambda: text.encode("utf-8"), 0o666


@functools.cache
def font_bytes(faces, collection, colour):
    """The bytes of a font file of `faces` (a tuple): many files of a seeding carry the same
    faces, and each such file is made once."""
    return make_font.font_data(list(faces), collection, images=emoji_images() if colour else (),
                               ppem=EMOJI_IMAGE_SIZE)


def font_file(path, faces, colour=False):
    return lambda: font_bytes(tuple(faces), path.endswith(".ttc"), colour), 0o644


def seeding_files():
    """Every file of a seeding in the order it is written: (its path inside the root, a function
    that gives its bytes, its mode)."""
    files = [
        (TWEAK_MODE_LIBRARY, *text_file(TWEAK_MODE_LIBRARY_TEXT)),
        (os.path.join(APPLICATION, "Info.plist"),
         *text_file(plistlib.dumps(APPLICATION_INFO).decode("utf-8"))),
        (os.path.join(WIDGET, "Widget.html"), *text_file(WIDGET_HTML)),
    ]
    for family, file_names in SYSTEM_FILES.items():
        for file_name in file_names:
            path = os.path.join(SYSTEM_FOLDER, file_name)
            files.append((path, *font_file(path, faces_for(family, file_name, "DejaVuSerif.ttf",
                                                           "Stock"))))
    for subfolder, name, families in USER_FONTS:
        folder = os.path.join(USER_FOLDER, subfolder, f"{name}.font")
        for family, file_names in families.items():
            user_family = family if family.startswith(".") else f"{family} {name}"
            for file_name in file_names:
                faces = faces_for(user_family if family != "Keycaps" else family, file_name,
                                  "DejaVuSans.ttf", name)
                path = os.path.join(folder, file_name)
                files.append((path, *font_file(path, faces,
                                               colour=family == "Apple Color Emoji")))
    path = os.path.join(USER_FOLDER, "Unported", "KernwellMono.ttf")
    files.append((path, *font_file(path, [("DejaVuSansMono.ttf", "Kernwell Mono",
                                           "KernwellMono")])))
    return files


def seeding_folders(files):
    """The folders a seeding writes into, the marks' among them."""
    folders = {os.path.dirname(path) for path, _, _ in files}
    folders.add(os.path.dirname(BEGUN_MARKER))
    folders.add(os.path.dirname(SEEDED_MARKER))
    return sorted(folders)


def seed(root, replace=False):
    """Writes every file of a seeding that `root` (a DeviceRoot) lacks (with `replace`, every
    one) between the mark of a seeding begun and that of a finished one. Refuses, before it
    writes anything, a root where a folder it writes into lies beyond a link that leads out
    (LeadsOut) or a file."""
    load_make_font()
    files = seeding_files()
    folders = seeding_folders(files)
    for folder in folders:
        descriptor = root.open_folder(folder)
        if descriptor is not None:
            os.close(descriptor)
    for folder in folders:
        root.remove_temporaries(folder)
    # On the disk before the first file: a root with fonts of the tool's is marked as its own.
    write_text(root, BEGUN_MARKER, BEGUN_MARKER_TEXT)
    root.flush()
    for path, produce, mode in files:
        # Written before the run that wrote it was cut short, or changed by the user since.
        root.write(path, produce, mode, replace)
    # Every file on the disk under its name before the mark says so.
    root.flush()
    write_text(root, SEEDED_MARKER, SEEDED_MARKER_TEXT, replace=True)
    root.flush()
    root.remove(BEGUN_MARKER)
    root.flush()


def is_seeded(root):
    """True when a seeding of the folder `root` has run to its end."""
    try:
        with DeviceRoot(root) as opened:
            return opened.holds_file(SEEDED_MARKER)
    except OSError:
        return False


def holds_system_fonts(root):
    """True when the system font folder of `root` (a DeviceRoot) holds a font."""
    return any(name.lower().endswith(FONT_SUFFIXES) for name in root.names_in(SYSTEM_FOLDER))


# What seed_in_place found.
SEEDED, ALREADY_SEEDED, NOT_ITS_OWN = "seeded", "already seeded", "not its own"


def seed_in_place(path, replace):
    """Seeds the existing folder at `path` where it stands, if it is the tool's to fill (it
    carries the mark of a seeding begun, or has no system fonts): writes what it lacks (every
    file with `replace`, whatever the root is). One such run at a time: the next one waits for
    the lock on the root's folder, then finds the root seeded. Answers what it found."""
    with DeviceRoot(path) as root:
        fcntl.flock(root.fd, fcntl.LOCK_EX)
        if not replace:
            if root.holds_file(SEEDED_MARKER):
                return ALREADY_SEEDED
            if not root.holds_file(BEGUN_MARKER) and holds_system_fonts(root):
                return NOT_ITS_OWN
        seed(root, replace)
        return SEEDED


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
        with DeviceRoot(staging) as built:
            seed(built)
        try:
            # Replaces an empty folder; fails when another run filled the root meanwhile.
            os.rename(staging, root)
            staging = None
        except OSError as error:
            if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
            if not os.path.isdir(os.path.join(root, SYSTEM_FOLDER)):
                raise
        flush_folder(parent)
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


def flush_folder(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--force", action="store_true")
    parser.add_argument("root")
    args = parser.parse_args(argv[1:])
    remove_leftovers(args.root)
    if is_seeded(args.root) and not args.force:
        return 0
    try:
        if is_new(args.root):
            seed_new(args.root)
        else:
            found = seed_in_place(args.root, args.force)
            if found == ALREADY_SEEDED:
                return 0
            if found == NOT_ITS_OWN:
                print(f"seed-device-root: left the device root {args.root} as it stands: its "
                      f"system font folder (/{SYSTEM_FOLDER}) holds fonts of its own, and it "
                      f"carries no mark of a seeding by this tool (/{BEGUN_MARKER}, "
                      f"/{SEEDED_MARKER})")
                return 0
    except ImportError as error:
        print(f"seed-device-root: cannot seed {args.root}: Python's fontTools is missing "
              f"({error}); scripts/install-deps.sh installs it", file=sys.stderr)
        return 1
    except LeadsOut as error:
        print(f"seed-device-root: cannot seed {args.root}: {error}", file=sys.stderr)
        return 1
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
