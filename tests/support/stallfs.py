# SPDX-License-Identifier: GPL-3.0-or-later
"""A file system that stops answering, as a stale network mount does.

open.png: opening it never returns. read.png: opening works and the first read gives the start
of a PNG; every later read never returns. Anything else does not exist. Each open is announced on
the standard output, so a test knows when a reader is stuck.
Usage: stallfs.py MOUNTPOINT (runs in the foreground until killed).
"""
import errno
import stat
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations

NEVER = threading.Event()
PNG_START = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0"


class Stalling(Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path in ("/open.png", "/read.png"):
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=1 << 20)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "open.png", "read.png"]

    def open(self, path, flags):
        print("open", path, flush=True)
        if path == "/open.png":
            NEVER.wait()
        return 0

    def read(self, path, size, offset, fh):
        if offset > 0:
            NEVER.wait()
        return PNG_START[:size]


if __name__ == "__main__":
    # direct_io: every read reaches us, none is answered from the kernel's cache.
    FUSE(Stalling(), sys.argv[1], foreground=True, nothreads=False, direct_io=True)
