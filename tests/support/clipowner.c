// SPDX-License-Identifier: GPL-3.0-or-later
/* A clipboard owner for end-to-end tests: it offers the given targets on the CLIPBOARD
 * selection of the X display, as another program would, and can misbehave on request.
 *
 *   clipowner [--stall MS] [--die] [--ignore] [--die-mid-incr] [--chunk BYTES]
 *             -t TARGET FILE [-t TARGET FILE ...]
 *
 * It prints "ready" once it owns the selection and serves until another owner takes it over,
 * and "asked TARGET" as each request comes in, so a test can wait for the reader, not a time.
 * --stall waits before answering each data request; --die exits at the first data request
 * without answering; --ignore never answers a data request but stays; --die-mid-incr exits
 * after the first chunk of an INCR transfer. Data above the chunk size (64 KiB unless
 * --chunk says) goes in INCR chunks of that size. */
#include "readfile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_TARGETS 16

struct Target {
    Atom atom;
    unsigned char *data;
    long size;
};

/* What the command line asks for. */
struct Options {
    struct Target targets[MAX_TARGETS];
    int count;
    int stall;
    int die;
    int ignore;
    int dieMidIncr;
    long chunk;
};

/* The atoms every request is compared with. */
struct Atoms {
    Atom clipboard;
    Atom targets;
    Atom incr;
};

/* One INCR transfer at a time is enough for tests; window is None when none is going on. */
struct Incr {
    Window window;
    Atom property;
    Atom type;
    const struct Target *target;
    long offset;
};

/* Returns 0, or the exit status after saying what is wrong. Target names become atoms on the
 * display, so it must be open. */
static int parseArguments(Display *display, int argc, char **argv, struct Options *options)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--stall") && i + 1 < argc) {
            options->stall = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--chunk") && i + 1 < argc) {
            options->chunk = atol(argv[++i]);
            if (options->chunk < 1024)
                options->chunk = 1024;
        } else if (!strcmp(argv[i], "--die")) {
            options->die = 1;
        } else if (!strcmp(argv[i], "--ignore")) {
            options->ignore = 1;
        } else if (!strcmp(argv[i], "--die-mid-incr")) {
            options->dieMidIncr = 1;
        } else if (!strcmp(argv[i], "-t") && i + 2 < argc && options->count < MAX_TARGETS) {
            struct Target *target = &options->targets[options->count];
            target->atom = XInternAtom(display, argv[i + 1], False);
            target->data = readFile(argv[i + 2], &target->size);
            if (!target->data) {
                fprintf(stderr, "cannot read %s\n", argv[i + 2]);
                return 2;
            }
            ++options->count;
            i += 2;
        } else {
            fprintf(stderr,
                "usage: clipowner [--stall MS] [--die] [--ignore] [--die-mid-incr] [--chunk BYTES] "
                "-t TARGET FILE ...\n");
            return 2;
        }
    }
    return 0;
}

/* The window that owns the clipboard, or None when another client kept it. */
static Window takeClipboard(Display *display, Atom clipboard)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window)
        return None;
    return window;
}

/* The requestor deleted the last chunk: the next one, and an empty one to end the transfer. */
static void sendNextChunk(Display *display, const struct Options *options, struct Incr *incr)
{
    long left = incr->target->size - incr->offset;
    long part = left < options->chunk ? left : options->chunk;
    XChangeProperty(display, incr->window, incr->property, incr->type, 8, PropModeReplace,
                    incr->target->data + incr->offset, (int)part);
    incr->offset += part;
    if (options->dieMidIncr) {
        XFlush(display);
        _exit(0);
    }
    if (part == 0) {
        XSelectInput(display, incr->window, NoEventMask);
        incr->window = None;
    }
    XFlush(display);
}

static void reportRequest(Display *display, Atom target)
{
    char *asked = XGetAtomName(display, target);
    printf("asked %s\n", asked ? asked : "?");
    fflush(stdout);
    if (asked)
        XFree(asked);
}

/* Stores the data asked for on the requestor's property (or the start of an INCR transfer)
 * and says so, unless the options make it misbehave. */
static void answerRequest(Display *display, const struct Options *options, const struct Atoms *atoms,
                          struct Incr *incr, const XSelectionRequestEvent *request)
{
    XSelectionEvent reply = {0};
    reply.type = SelectionNotify;
    reply.display = request->display;
    reply.requestor = request->requestor;
    reply.selection = request->selection;
    reply.target = request->target;
    reply.time = request->time;
    reply.property = request->property ? request->property : request->target;
    if (request->target == atoms->targets) {
        Atom list[MAX_TARGETS + 1];
        list[0] = atoms->targets;
        for (int i = 0; i < options->count; ++i)
            list[i + 1] = options->targets[i].atom;
        XChangeProperty(display, request->requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char *)list, options->count + 1);
    } else {
        const struct Target *found = NULL;
        for (int i = 0; i < options->count; ++i)
            if (options->targets[i].atom == request->target)
                found = &options->targets[i];
        if (found && options->die)
            _exit(0);
        if (found && options->ignore)
            return;
        if (found && options->stall)
            usleep((useconds_t)options->stall * 1000);
        if (!found) {
            reply.property = None;
        } else if (found->size > options->chunk && incr->window == None) {
            long size = found->size;
            XSelectInput(display, request->requestor, PropertyChangeMask);
            XChangeProperty(display, request->requestor, reply.property, atoms->incr, 32, PropModeReplace,
                            (unsigned char *)&size, 1);
            incr->window = request->requestor;
            incr->property = reply.property;
            incr->type = request->target;
            incr->target = found;
            incr->offset = 0;
        } else {
            XChangeProperty(display, request->requestor, reply.property, request->target, 8,
                            PropModeReplace, found->data, (int)found->size);
        }
    }
    XSendEvent(display, request->requestor, False, NoEventMask, (XEvent *)&reply);
    XFlush(display);
}

int main(int argc, char **argv)
{
    struct Options options = {.chunk = 65536};
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    const int status = parseArguments(display, argc, argv, &options);
    if (status != 0)
        return status;
    const struct Atoms atoms = {
        .clipboard = XInternAtom(display, "CLIPBOARD", False),
        .targets = XInternAtom(display, "TARGETS", False),
        .incr = XInternAtom(display, "INCR", False),
    };
    if (takeClipboard(display, atoms.clipboard) == None) {
        fprintf(stderr, "could not own the clipboard\n");
        return 2;
    }
    XFlush(display);
    printf("ready\n");
    fflush(stdout);

    struct Incr incr = {.window = None, .property = None, .type = None};
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear)
            break;
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete
            && event.xproperty.window == incr.window && event.xproperty.atom == incr.property) {
            sendNextChunk(display, &options, &incr);
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        reportRequest(display, event.xselectionrequest.target);
        answerRequest(display, &options, &atoms, &incr, &event.xselectionrequest);
    }
    XCloseDisplay(display);
    return 0;
}
