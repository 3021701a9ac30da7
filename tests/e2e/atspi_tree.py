#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the accessible objects of the application with the given process id as a screen reader
# reaches them over AT-SPI: one line each, "depth|role|name|description|value", the value being
# that of a progress bar or the like, else empty. Waits up to 20 s for the application to
# appear on the accessibility bus.
import sys
import time

import pyatspi


def application(pid):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.1)
    return None


def clean(text):
    return (text or "").replace("|", "/").replace("\n", " ")


def value_of(accessible):
    try:
        return "%g" % accessible.queryValue().currentValue
    except NotImplementedError:
        return ""


def walk(accessible, depth):
    print("%d|%s|%s|%s|%s" % (depth, accessible.getRoleName(), clean(accessible.name),
                              clean(accessible.description), value_of(accessible)))
    for child in accessible:
        if child is not None:
            walk(child, depth + 1)


def main():
    app = application(int(sys.argv[1]))
    if app is None:
        print("no application of process %s on the accessibility bus" % sys.argv[1],
              file=sys.stderr)
        return 1
    walk(app, 0)
    return 0


sys.exit(main())
