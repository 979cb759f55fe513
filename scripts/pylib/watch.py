"""Watching what a program under Wine does to files, from the Linux side:
inotify on a few folders, through ctypes. Each rule acts once, in the
watcher's own thread, as soon as its event is read, so that a test can
change a file at a chosen point of a run while the run goes on. Every event
is kept, in order, with the test's own actions among them."""
import ctypes
import ctypes.util
import os
import select
import struct
import threading
from typing import Any, Callable, Optional

IN_MODIFY = 0x2
IN_CLOSE_WRITE = 0x8
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20
IN_MOVED_FROM = 0x40
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_DELETE = 0x200
ALL = (IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO
       | IN_CREATE | IN_DELETE)
NAMES = {IN_MODIFY: "modify", IN_CLOSE_WRITE: "close-write", IN_CLOSE_NOWRITE: "close",
         IN_OPEN: "open", IN_MOVED_FROM: "moved-from", IN_MOVED_TO: "moved-to",
         IN_CREATE: "create", IN_DELETE: "delete"}

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_EVENT = struct.Struct("iIII")  # wd, mask, cookie, len


class Watcher:
    def __init__(self) -> None:
        self.fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders: dict[int, str] = {}   # wd -> unix folder
        self.rules: list[list[Any]] = []     # [folder, name, mask, action, fired]
        self.events: list[tuple[Optional[str], Optional[str], str]] = []    # (folder, name, what), in the order read
        self.lock = threading.Lock()
        self.stopping = False
        self.thread: Optional[threading.Thread] = None
        self.error: Optional[Exception] = None

    def add(self, folder: str) -> None:
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(folder), ALL)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
        self.folders[wd] = folder

    def when(self, folder: str, name: str, mask: int, action: Callable[[], None]) -> None:
        """Runs action() once, the first time name in folder has event mask."""
        self.rules.append([folder, name, mask, action, False])

    def note(self, what: str) -> None:
        """Puts the test's own step among the events."""
        with self.lock:
            self.events.append((None, None, what))

    def fired(self) -> bool:
        return all(rule[4] for rule in self.rules)

    def __enter__(self) -> "Watcher":
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stopping = True
        assert self.thread
        self.thread.join(10)
        os.close(self.fd)
        if self.error and exc[0] is None:
            raise self.error

    def _run(self) -> None:
        try:
            while not self.stopping:
                ready, _, _ = select.select([self.fd], [], [], 0.05)
                if not ready:
                    continue
                try:
                    data = os.read(self.fd, 65536)
                except BlockingIOError:
                    continue
                offset = 0
                while offset < len(data):
                    wd, mask, _, length = _EVENT.unpack_from(data, offset)
                    raw = data[offset + _EVENT.size:offset + _EVENT.size + length]
                    offset += _EVENT.size + length
                    self._event(self.folders.get(wd), os.fsdecode(raw.rstrip(b"\0")), mask)
        except Exception as e:  # shown by __exit__
            self.error = e

    def _event(self, folder: Optional[str], name: str, mask: int) -> None:
        with self.lock:
            for bit, what in NAMES.items():
                if mask & bit:
                    self.events.append((folder, name, what))
        for rule in self.rules:
            if not rule[4] and rule[0] == folder and rule[1] == name and mask & rule[2]:
                rule[4] = True
                rule[3]()

    def first(self, folder: Optional[str], name: Optional[str], what: str, after: int = 0) -> Optional[int]:
        """The index of the first such event at or after index after, or None."""
        with self.lock:
            for i in range(after, len(self.events)):
                if self.events[i] == (folder, name, what):
                    return i
        return None
