"""Every input of a release checked before anything is built: the name,
the package, the extras, OUT_DIR, the folders the build runs in and the
work tree. Each check raises a ReleaseError with its reason; Reasons
gathers them, so that one run names every refusal at once."""
import contextlib
import html.parser
import os
import re
import unicodedata
from typing import Iterator, Optional

from .. import ROOT
from .errors import ReleaseError, Refused
from .files import OWN_NAMES, PACKAGE_FILES, PACKAGE_FOLDER, STAGE_PREFIX
from .processes import run_tool

NAME_LIMIT = 64
NAME_PATTERN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")
# Names Windows keeps for devices, with any extension (superscript digits too).
RESERVED = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | \
    {"%s%s" % (d, i) for d in ("COM", "LPT") for i in "123456789\u00b9\u00b2\u00b3"}
# What Windows takes in no file name, besides control characters.
WINDOWS_FORBIDDEN = set('<>:"/\\|?*')
# Characters that hide what a name says (bidi overrides, zero-width marks),
# that are no character (unassigned, surrogates: bytes that are no UTF-8),
# or that end a line: categories refused in an extra's name.
HIDDEN_CATEGORIES = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}
# The kinds of file a release may carry beside Updater.exe: documents a
# player reads, which Windows opens in a viewer and never runs, and a name
# without a suffix (LICENSE), which Windows does not open at all. Any other
# kind may be one Windows runs or loads (.dll, .pif, .hta, .reg, .chm, ...).
EXTRA_SUFFIXES = ("", ".txt", ".md", ".pdf", ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp", ".html", ".htm",
                  ".csv")
# What makes an HTML page run code when it is opened, in its decoded text.
HTML_CODE = re.compile(r"<\s*script|\bon[a-z]+\s*=|javascript:|vbscript:|<\s*(iframe|frame|frameset|object|embed|"
                       r"applet)\b|<\?\s*import\b|expression\s*\(|behavior\s*:|-moz-binding", re.I)
# The charsets a page may declare, as a browser reads each (Shift_JIS as
# Windows' code page 932): ASCII-compatible, so that the declaration
# itself was read right.
HTML_CHARSETS = {"utf-8": "utf-8", "utf8": "utf-8", "us-ascii": "ascii", "ascii": "ascii", "shift_jis": "cp932",
                 "shift-jis": "cp932", "sjis": "cp932", "x-sjis": "cp932", "windows-31j": "cp932", "cp932": "cp932",
                 "ms932": "cp932", "euc-jp": "euc_jp", "iso-8859-1": "cp1252", "latin1": "cp1252",
                 "windows-1252": "cp1252"}
HTML_BOMS = ((b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe\0\0", "utf-32-le"), (b"\0\0\xfe\xff", "utf-32-be"),
             (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be"))
# Where a page names an address, and the kinds of address it may name.
URL_ATTRIBUTES = {"href", "src", "action", "formaction", "data", "poster", "background", "cite", "longdesc",
                  "lowsrc", "dynsrc", "usemap", "codebase", "manifest", "icon", "profile", "srcset", "xlink:href",
                  "ping", "classid", "archive"}
URL_SCHEMES = ("http", "https", "mailto")
HTML_LIMIT = 1 << 20
# Characters CMake, the generated build files or the compiler's driver take
# for their own in the folder a build runs in (measured: each fails a build).
BUILD_PATH_UNSAFE = set(";$'\"#`&\n\r\t")


class Reasons:
    """The refusals of one pass over the inputs, each said once."""

    def __init__(self) -> None:
        self.reasons: list[str] = []

    @contextlib.contextmanager
    def gather(self) -> Iterator[None]:
        """Runs one check; its refusal is noted and the pass goes on."""
        try:
            yield
        except Refused as e:
            self.reasons += [r for r in e.reasons if r not in self.reasons]
        except ReleaseError as e:
            if str(e).strip() not in self.reasons:
                self.reasons.append(str(e).strip())

    def raise_any(self) -> None:
        if self.reasons:
            raise Refused(self.reasons)


def check_name(name: str, what: str = "--name", pattern: "re.Pattern[str]" = NAME_PATTERN) -> None:
    if not name or len(name) > NAME_LIMIT:
        raise ReleaseError("%s must be 1 to %d characters long" % (what, NAME_LIMIT))
    if not pattern.fullmatch(name) or name.endswith((".", " ")):
        raise ReleaseError("%s %r is not a plain file name: letters, digits, '.', '_' and '-' only, "
                           "not ending in '.'" % (what, name))
    # Windows drops trailing spaces and dots before it tests for a device:
    # "CON .txt" is CON.
    if name.split(".")[0].rstrip(" .").upper() in RESERVED:
        raise ReleaseError("%s %r is a name Windows keeps for a device" % (what, name))


def name_key(name: str) -> str:
    """A name as a case-blind or normalising file system compares it:
    Windows ignores case, macOS normalises; two names of one key are one
    file there."""
    return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())


def check_release_name(name: str) -> None:
    check_name(name)
    if name.lower() in OWN_NAMES:
        raise ReleaseError("--name %s is taken by the release's own %s" % (name, name))


def check_extra_name(name: str) -> None:
    """An extra's name: any characters a Windows file name takes, in any
    language (a Japanese readme for a Japanese game), none that hides what
    the name says, not a device's, and of a kind a release carries."""
    what = "the extra file's name %r" % name
    if not name or len(name) > NAME_LIMIT:
        raise ReleaseError("the extra file's name must be 1 to %d characters long: rename it" % NAME_LIMIT)
    bad = sorted({c for c in name if c in WINDOWS_FORBIDDEN or unicodedata.category(c) in HIDDEN_CATEGORIES})
    if bad:
        raise ReleaseError("%s holds %s, which Windows takes in no file name or which hides what the name says: "
                           "rename it" % (what, ", ".join("U+%04X" % ord(c) for c in bad)))
    if name.startswith((".", " ", "-")) or name.endswith((".", " ")):
        raise ReleaseError("%s begins with '.', ' ' or '-', or ends in '.' or ' ', which Windows drops or hides: "
                           "rename it" % what)
    if name.split(".")[0].rstrip(" .").upper() in RESERVED:
        raise ReleaseError("%s is a name Windows keeps for a device: rename it" % what)
    suffix = os.path.splitext(name.lower().rstrip(" ."))[1]
    if suffix not in EXTRA_SUFFIXES:
        raise ReleaseError("the extra file %r is not a kind a release carries beside Updater.exe (%s, or no "
                           "suffix): Windows may run or load another kind; ship it inside a zip"
                           % (name, ", ".join(s for s in EXTRA_SUFFIXES if s)))


def html_text(data: bytes, name: str) -> str:
    """A page's text as a browser decodes it: by its byte-order mark, else
    by the charset it declares, else as UTF-8 (ASCII among it); refused
    when it declares a charset the check does not read, or is not the one
    it is read as."""
    for bom, codec in HTML_BOMS:
        if data.startswith(bom):
            encoding, body = codec, data[len(bom):]
            break
    else:
        declared = re.search(rb"<meta[^>]*?charset\s*=\s*[\"']?\s*([A-Za-z0-9_:.-]+)", data[:4096], re.I)
        charset = declared.group(1).decode("ascii").lower() if declared else "utf-8"
        if charset not in HTML_CHARSETS:
            raise ReleaseError("the extra file %s declares the charset %s, which the check does not read: save it "
                               "as UTF-8" % (name, charset))
        encoding, body = HTML_CHARSETS[charset], data
    try:
        text = body.decode(encoding)
    except UnicodeDecodeError:
        raise ReleaseError("the extra file %s is not %s text, as it is read (its byte-order mark or charset, else "
                           "UTF-8): save it as UTF-8" % (name, encoding))
    if "\0" in text:
        raise ReleaseError("the extra file %s holds NUL characters: a page in UTF-16 needs its byte-order mark; "
                           "save it as UTF-8" % name)
    return text


class _PageCheck(html.parser.HTMLParser):
    """Each tag of a page, its attributes' character references decoded as
    a browser decodes them: what would run or lead to code."""

    def __init__(self) -> None:
        super().__init__(convert_charrefs=True)
        self.found: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, Optional[str]]]) -> None:
        names = {n for n, _ in attrs}
        if tag == "meta" and not (names <= {"charset"} or (names <= {"http-equiv", "content"} and any(
                n == "http-equiv" and (v or "").strip().lower() == "content-type" for n, v in attrs))):
            self.found.append("a <meta> that is no charset")
        for attr, value in attrs:
            # Browsers drop tabs and line ends anywhere in an address, and spaces around it.
            plain = re.sub(r"[\t\n\r]", "", value or "").strip(" \x00-\x20")
            if attr.startswith("on"):
                self.found.append("the handler %s" % attr)
            elif HTML_CODE.search(plain):
                self.found.append("%s=%r" % (attr, plain[:40]))
            elif attr in URL_ATTRIBUTES:
                for address in ([u.strip().split(" ")[0] for u in plain.split(",")] if attr == "srcset" else [plain]):
                    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", address)
                    if scheme and scheme.group(1).lower() not in URL_SCHEMES:
                        self.found.append("a link to %s:" % scheme.group(1).lower())

    handle_startendtag = handle_starttag


def check_extra_content(path: str, name: str) -> None:
    """An HTML extra holds no script, nothing that runs when it is opened,
    and links only to http(s), mailto or relative addresses: judged on its
    text as a browser decodes it, character references decoded."""
    if os.path.splitext(name.lower().rstrip(" ."))[1] not in (".html", ".htm"):
        return
    with open(path, "rb") as f:
        data = f.read(HTML_LIMIT)
        if f.read(1):
            raise ReleaseError("the extra file %s is over 1 MiB: a release carries HTML pages smaller than that"
                               % name)
    text = html_text(data, name)
    found = [m.group(0) for m in [HTML_CODE.search(text)] if m]
    page = _PageCheck()
    page.feed(text)
    page.close()
    found += page.found
    if found:
        raise ReleaseError("the extra file %s holds script, or what leads to it (%s): a release carries HTML "
                           "without script, linking only to http(s), mailto or relative addresses"
                           % (name, "; ".join(found[:3])))


def check_build_paths(*paths: tuple[str, str]) -> None:
    """The folders a build runs in, refused before the build when they hold
    a character the build tools cannot take."""
    for what, path in paths:
        bad = sorted(set(path) & BUILD_PATH_UNSAFE)
        if bad:
            raise ReleaseError("%s %r holds %s, which the build tools cannot take in the folder they build "
                               "in: use a path without %s, a tab or a line end"
                               % (what, path, ", ".join(repr(c) for c in bad),
                                  " ".join(sorted(BUILD_PATH_UNSAFE - set("\n\r\t")))))


def check_package_copy_path(out_dir: str) -> None:
    """OUT_DIR, where the package's copy is built from: the generated build
    files take any character of its path but control characters (measured:
    a line end there fails the build)."""
    bad = sorted({c for c in out_dir if ord(c) < 0x20 or ord(c) == 0x7F})
    if bad:
        raise ReleaseError("OUT_DIR %r holds %s, which the build tools cannot take in the package's path: use a "
                           "path without a line end, a tab or another control character"
                           % (out_dir, ", ".join(repr(c) for c in bad)))


def check_package(package_dir: str) -> None:
    """Refuses a package without each of its files, plain and readable:
    every file that is not, named."""
    if not os.path.isdir(package_dir):
        raise ReleaseError("PACKAGE_DIR %s is not a folder" % package_dir)
    if not any(os.path.lexists(os.path.join(package_dir, name)) for name in PACKAGE_FILES):
        # A release given for its package: say where its package is.
        if os.path.isfile(os.path.join(package_dir, "Updater.exe")) and \
                os.path.isdir(os.path.join(package_dir, PACKAGE_FOLDER)):
            raise ReleaseError("PACKAGE_DIR %s is a release's folder, not a package: give its %s folder, %s"
                               % (package_dir, PACKAGE_FOLDER, os.path.join(package_dir, PACKAGE_FOLDER)))
        if os.path.isfile(os.path.join(package_dir, "BUILDINFO")):
            raise ReleaseError("PACKAGE_DIR %s is a release's OUT_DIR, not a package: give the %s folder of the "
                               "release's folder in it" % (package_dir, PACKAGE_FOLDER))
    reasons = []
    for name in PACKAGE_FILES:
        path = os.path.join(package_dir, name)
        if os.path.islink(path):
            reasons.append("the package file %s is a symbolic link: put the file itself there" % path)
        elif not os.path.lexists(path):
            reasons.append("the package has no file " + path)
        elif not os.path.isfile(path):
            reasons.append("the package's %s is not a file" % path)
        else:
            try:
                with open(path, "rb") as f:
                    f.read(1)
            except OSError as e:
                reasons.append("the package file %s cannot be read: %s" % (path, e.strerror))
    if reasons:
        raise Refused(reasons)


def not_shipped(package_dir: str) -> list[str]:
    """The files the package holds besides its own, which are not shipped."""
    held = sorted(os.path.relpath(os.path.join(d, f), package_dir).replace(os.sep, "/")
                  for d, _, files in os.walk(package_dir) for f in files)
    return [f for f in held if f not in PACKAGE_FILES]


def check_extras(paths: list[str]) -> list[tuple[str, str]]:
    """The publisher's own files beside Updater.exe: (path, name) each; every
    one refused, named."""
    taken = {name_key("Updater.exe"): "Updater.exe", name_key(PACKAGE_FOLDER): PACKAGE_FOLDER}
    extras = []
    reasons = Reasons()
    for path in paths:
        name = os.path.basename(path)
        with reasons.gather():
            if name_key(name) in taken:
                raise ReleaseError("the extra file %s would take the name of %s (as Windows and macOS compare "
                                   "names): rename it" % (path, taken[name_key(name)]))
            check_extra_name(name)
            if not os.path.isfile(path):
                raise ReleaseError("the extra file %s is not a file" % path)
            check_extra_content(path, name)
            try:
                with open(path, "rb") as f:
                    f.read(1)
            except OSError as e:
                raise ReleaseError("the extra file %s cannot be read: %s" % (path, e.strerror))
            taken[name_key(name)] = path
            extras.append((os.path.abspath(path), name))
    reasons.raise_any()
    return extras


def check_out_dir(out_dir: str, outputs: list[str]) -> bool:
    """Whether OUT_DIR is there already; refuses one that cannot take the
    release, and one that holds anything: a release is its OUT_DIR, so that
    what --check proves is all there is."""
    if os.path.islink(out_dir) and not os.path.exists(out_dir):
        raise ReleaseError("OUT_DIR %s is a symbolic link to nothing" % out_dir)
    if os.path.exists(out_dir):
        if not os.path.isdir(out_dir):
            raise ReleaseError("OUT_DIR %s is not a folder" % out_dir)
        if not os.access(out_dir, os.W_OK | os.X_OK):
            raise ReleaseError("OUT_DIR %s cannot be written" % out_dir)
        for path in outputs:
            if os.path.lexists(path):
                raise ReleaseError(path + " exists already: give another OUT_DIR or --name")
        held = sorted(os.listdir(out_dir))
        if held:
            left = [n for n in held if n.startswith(STAGE_PREFIX)]
            raise ReleaseError("OUT_DIR %s holds %s, which would sit beside the release unchecked: give an empty "
                               "or new OUT_DIR%s" % (out_dir, ", ".join(held[:5]) + (
                                   " and %d more" % (len(held) - 5) if len(held) > 5 else ""),
                                   " (%s was left by a release that was killed: remove it)" % left[0] if left
                                   else ""))
        return True
    parent = os.path.dirname(out_dir)
    if not os.path.isdir(parent):
        raise ReleaseError("OUT_DIR's folder %s does not exist" % parent)
    if not os.access(parent, os.W_OK | os.X_OK):
        raise ReleaseError("OUT_DIR %s cannot be made: %s cannot be written" % (out_dir, parent))
    return False


def not_the_commits_bytes(tree: str) -> list[str]:
    """The tracked files of a work tree whose bytes are not the commit's
    blobs, compared raw: a line-end or filter setting of the clone that
    git status forgives still changes what a build reads."""
    listing = run_tool(["git", "-C", tree, "ls-files", "-s", "-z"], "reading the work tree")
    blobs, paths = [], []
    for entry in listing.split("\0"):
        if not entry:
            continue
        meta, path = entry.split("\t", 1)
        mode, blob, _ = meta.split()
        if mode in ("100644", "100755"):
            blobs.append(blob)
            paths.append(path)
    missing = [p for p in paths if not os.path.isfile(os.path.join(tree, p))]
    if missing:
        return missing
    hashed = run_tool(["git", "-C", tree, "hash-object", "--no-filters", "--stdin-paths"], "reading the work tree",
                      input="".join(p + "\n" for p in paths)).split()
    return [p for p, a, b in zip(paths, blobs, hashed) if a != b]


def check_work_tree(allow_dirty: bool) -> tuple[str, bool]:
    """The commit built, and whether the work tree differs from it."""
    try:
        commit = run_tool(["git", "-C", ROOT, "rev-parse", "HEAD"], "reading the commit").strip()
        # Files git does not track cannot reach the build: the sources are named one by one.
        status = run_tool(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                          "reading the work tree")
    except ReleaseError:
        raise ReleaseError("%s is not a git clone: a release records the commit it builds" % ROOT)
    differ = [] if status.strip() else not_the_commits_bytes(ROOT)
    dirty = bool(status.strip() or differ)
    if dirty and not allow_dirty:
        if differ:
            raise ReleaseError("files of the work tree differ from the commit's bytes (%s%s), though git status "
                               "forgives it (a line-end or filter setting of this clone): check the commit out "
                               "again with core.autocrlf=false, or give --allow-dirty"
                               % (", ".join(differ[:3]), " and %d more" % (len(differ) - 3) if len(differ) > 3 else ""))
        raise ReleaseError("the work tree has uncommitted changes, which a release would build "
                           "without recording them: commit them, or give --allow-dirty")
    return commit, dirty
