"""A small file system of its own, for the cases of a full disk."""
import contextlib
import os
import subprocess
from typing import Iterator


def mount_small_volume(path: str, kib: int) -> bool:
    """A tmpfs of kib KiB at path; False where mounting is not permitted."""
    if os.geteuid() != 0:
        return False
    os.makedirs(path, exist_ok=True)
    return subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=0755" % kib, "tmpfs", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def unmount(path: str) -> None:
    """Unmounts path, lazily when it is still in use, and removes the folder."""
    if subprocess.run(["umount", path], stderr=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)
    os.rmdir(path)


@contextlib.contextmanager
def small_volume(path: str, kib: int) -> Iterator[bool]:
    """A tmpfs of kib KiB mounted at path for the block, or False where
    mounting is not permitted."""
    mounted = mount_small_volume(path, kib)
    try:
        yield mounted
    finally:
        if mounted:
            unmount(path)
