// SPDX-License-Identifier: GPL-3.0-or-later
/* The other side of a drag and drop on X (XDND version 5), for end-to-end tests.
 *
 *   dndpeer target TYPE OUT [--xds FOLDER] [--at X Y]
 *       Maps a 200 x 200 window that takes drops at X, Y (900, 100 unless told), prints
 *       "ready" and takes one drop, asking for TYPE. What arrives is written to OUT; for
 *       text/uri-list, the content of the first local file named. With --xds it asks the source
 *       to save the file into FOLDER itself (XdndDirectSave0, as file managers do) and writes
 *       the source's answer ("S" or "F") to OUT. Once it has first said yes to a position, it
 *       makes the empty file OUT.over, so a test knows when to let go. It exits 0 once it has told the source it has
 *       finished, 1 when the drop could not be taken.
 *
 *   dndpeer source WINDOW X Y -t TYPE FILE [-t TYPE FILE ...]
 *       Drags the files' bytes as the given types onto the window (an X window id) at the root
 *       position X, Y, as a program would when the user lets go of the mouse there, without
 *       moving the pointer: enter, position, and a drop if the target accepts, else a leave.
 *       Prints "accepted" once the target has finished, or "refused", and exits 0; 1 when the
 *       target does not answer in time. */
#include "readfile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#define MAX_TYPES 8

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy,
        directSave, textPlain, incoming;
};

static struct Atoms internAtoms(Display *display)
{
    struct Atoms a;
    a.aware = XInternAtom(display, "XdndAware", False);
    a.enter = XInternAtom(display, "XdndEnter", False);
    a.position = XInternAtom(display, "XdndPosition", False);
    a.status = XInternAtom(display, "XdndStatus", False);
    a.leave = XInternAtom(display, "XdndLeave", False);
    a.drop = XInternAtom(display, "XdndDrop", False);
    a.finished = XInternAtom(display, "XdndFinished", False);
    a.selection = XInternAtom(display, "XdndSelection", False);
    a.typeList = XInternAtom(display, "XdndTypeList", False);
    a.actionCopy = XInternAtom(display, "XdndActionCopy", False);
    a.directSave = XInternAtom(display, "XdndDirectSave0", False);
    a.textPlain = XInternAtom(display, "text/plain", False);
    a.incoming = XInternAtom(display, "DNDPEER_DATA", False);
    return a;
}

static int writeFile(const char *name, const unsigned char *data, long size)
{
    FILE *file = fopen(name, "wb");
    if (!file)
        return 0;
    const int ok = fwrite(data, 1, (size_t)size, file) == (size_t)size;
    return fclose(file) == 0 && ok;
}

/* The next event, or 0 when none came within the seconds. */
static int nextEvent(Display *display, XEvent *event, int seconds)
{
    const int fd = ConnectionNumber(display);
    while (!XPending(display)) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        struct timeval wait = {seconds, 0};
        if (select(fd + 1, &ready, NULL, NULL, &wait) <= 0)
            return 0;
    }
    XNextEvent(display, event);
    return 1;
}

static void sendMessage(
    Display *display, Window to, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &event);
    XFlush(display);
}

/* A whole 8-bit property; NULL when there is none. */
static unsigned char *readProperty(Display *display, Window window, Atom property, long *size)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *value = NULL;
    if (XGetWindowProperty(display, window, property, 0, 0x7fffffff, False, AnyPropertyType, &type,
            &format, &count, &after, &value)
            != Success
        || type == None) {
        if (value)
            XFree(value);
        return NULL;
    }
    *size = (long)count * (format / 8);
    return value;
}

/* The path of the first local file a URI list names, undoing %XX escapes, in buffer. */
static int firstLocalFile(const char *list, long size, char *buffer, size_t room)
{
    long i = 0;
    while (i < size && list[i] == '#') {
        while (i < size && list[i] != '\n')
            ++i;
        ++i;
    }
    if (size - i < 8 || strncmp(list + i, "file://", 7) != 0)
        return 0;
    i += 7;
    while (i < size && list[i] != '/')
        ++i;
    size_t out = 0;
    for (; i < size && list[i] != '\r' && list[i] != '\n' && out + 1 < room; ++i) {
        if (list[i] == '%' && i + 2 < size) {
            char hex[3] = {list[i + 1], list[i + 2], 0};
            buffer[out++] = (char)strtol(hex, NULL, 16);
            i += 2;
        } else {
            buffer[out++] = list[i];
        }
    }
    buffer[out] = 0;
    return out > 0;
}

static int runTarget(Display *display, const struct Atoms *a, const char *typeName, const char *out,
    const char *xdsFolder, int x, int y)
{
    const Atom wanted = xdsFolder ? a->directSave : XInternAtom(display, typeName, False);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, 200, 200, 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    const long version = 5;
    XChangeProperty(display, window, a->aware, XA_ATOM, 32, PropModeReplace,
        (const unsigned char *)&version, 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    XEvent event;
    do {
        if (!nextEvent(display, &event, 10))
            return 1;
    } while (event.type != MapNotify);
    printf("ready\n");
    fflush(stdout);

    Window source = None;
    int offered = 0;
    int said = 0;
    for (;;) {
        if (!nextEvent(display, &event, 60))
            return 1;
        if (event.type == ClientMessage && event.xclient.message_type == a->enter) {
            source = (Window)event.xclient.data.l[0];
            offered = 0;
            Atom types[64];
            int count = 0;
            if (event.xclient.data.l[1] & 1) {
                /* Xlib hands 32-bit properties over as longs. */
                Atom type;
                int format;
                unsigned long n = 0, after;
                unsigned char *list = NULL;
                XGetWindowProperty(display, source, a->typeList, 0, 64, False, XA_ATOM, &type,
                    &format, &n, &after, &list);
                for (unsigned long k = 0; list && k < n && count < 64; ++k)
                    types[count++] = (Atom)((unsigned long *)list)[k];
                if (list)
                    XFree(list);
            } else {
                for (int k = 2; k < 5; ++k) {
                    if (event.xclient.data.l[k])
                        types[count++] = (Atom)event.xclient.data.l[k];
                }
            }
            for (int k = 0; k < count; ++k)
                offered |= types[k] == wanted;
        } else if (event.type == ClientMessage && event.xclient.message_type == a->position) {
            source = (Window)event.xclient.data.l[0];
            sendMessage(display, source, a->status, (long)window, offered ? 3 : 2, 0, 0,
                offered ? (long)a->actionCopy : 0);
            if (offered && !said) {
                /* The hand may let go now: the source has heard the yes before the release. */
                char over[4096];
                snprintf(over, sizeof over, "%s.over", out);
                FILE *file = fopen(over, "w");
                if (file)
                    fclose(file);
                said = 1;
            }
        } else if (event.type == ClientMessage && event.xclient.message_type == a->leave) {
            source = None;
        } else if (event.type == ClientMessage && event.xclient.message_type == a->drop) {
            source = (Window)event.xclient.data.l[0];
            const Time time = (Time)event.xclient.data.l[2];
            if (xdsFolder) {
                long size = 0;
                unsigned char *name = readProperty(display, source, a->directSave, &size);
                if (!name)
                    return 1;
                char host[HOST_NAME_MAX + 1] = {0};
                gethostname(host, sizeof host - 1);
                char uri[4096];
                snprintf(uri, sizeof uri, "file://%s%s/%.*s", host, xdsFolder, (int)size,
                    (const char *)name);
                XFree(name);
                XChangeProperty(display, source, a->directSave, a->textPlain, 8, PropModeReplace,
                    (const unsigned char *)uri, (int)strlen(uri));
            }
            XConvertSelection(display, a->selection, wanted, a->incoming, window, time);
            XFlush(display);
        } else if (event.type == SelectionNotify) {
            int ok = 0;
            long size = 0;
            unsigned char *data = event.xselection.property == None
                ? NULL
                : readProperty(display, window, a->incoming, &size);
            if (data && !xdsFolder && strcmp(typeName, "text/uri-list") == 0) {
                char path[4096];
                long fileSize = 0;
                unsigned char *file = firstLocalFile((const char *)data, size, path, sizeof path)
                    ? readFile(path, &fileSize)
                    : NULL;
                ok = file && writeFile(out, file, fileSize);
                free(file);
            } else if (data) {
                ok = writeFile(out, data, size);
            }
            if (data)
                XFree(data);
            sendMessage(
                display, source, a->finished, (long)window, ok, ok ? (long)a->actionCopy : 0, 0, 0);
            return ok ? 0 : 1;
        }
    }
}

struct Offer {
    Atom type;
    unsigned char *data;
    long size;
};

static int runSource(Display *display, const struct Atoms *a, Window target, int x, int y,
    const struct Offer *offers, int count)
{
    const Window window
        = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    /* A real server time for owning the selection: the one a property change carries. */
    XChangeProperty(display, window, a->incoming, XA_STRING, 8, PropModeAppend, NULL, 0);
    XEvent event;
    do {
        if (!nextEvent(display, &event, 10))
            return 1;
    } while (event.type != PropertyNotify);
    const Time time = event.xproperty.time;
    XSetSelectionOwner(display, a->selection, window, time);
    Atom types[MAX_TYPES];
    for (int i = 0; i < count; ++i)
        types[i] = offers[i].type;
    XChangeProperty(display, window, a->typeList, XA_ATOM, 32, PropModeReplace,
        (const unsigned char *)types, count);
    sendMessage(display, target, a->enter, (long)window, (5L << 24) | (count > 3 ? 1 : 0),
        count > 0 ? (long)types[0] : 0, count > 1 ? (long)types[1] : 0,
        count > 2 ? (long)types[2] : 0);
    sendMessage(display, target, a->position, (long)window, 0, ((long)x << 16) | y, (long)time,
        (long)a->actionCopy);
    int dropped = 0;
    for (;;) {
        if (!nextEvent(display, &event, 10))
            return 1;
        if (event.type == ClientMessage && event.xclient.message_type == a->status && !dropped) {
            if (!(event.xclient.data.l[1] & 1)) {
                sendMessage(display, target, a->leave, (long)window, 0, 0, 0, 0);
                printf("refused\n");
                return 0;
            }
            sendMessage(display, target, a->drop, (long)window, 0, (long)time, 0, 0);
            dropped = 1;
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent *request = &event.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request->requestor;
            reply.xselection.selection = request->selection;
            reply.xselection.target = request->target;
            reply.xselection.time = request->time;
            reply.xselection.property = None;
            for (int i = 0; i < count; ++i) {
                if (offers[i].type == request->target) {
                    XChangeProperty(display, request->requestor, request->property, request->target,
                        8, PropModeReplace, offers[i].data, (int)offers[i].size);
                    reply.xselection.property = request->property;
                }
            }
            XSendEvent(display, request->requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == a->finished) {
            printf(event.xclient.data.l[1] & 1 ? "accepted\n" : "refused\n");
            return 0;
        }
    }
}

int main(int argc, char **argv)
{
    Display *display = XOpenDisplay(NULL);
    if (!display || argc < 2) {
        fprintf(stderr, "dndpeer: no display, or no role\n");
        return 2;
    }
    const struct Atoms atoms = internAtoms(display);
    if (strcmp(argv[1], "target") == 0 && argc >= 4) {
        const char *xds = NULL;
        int x = 900, y = 100;
        for (int i = 4; i < argc; ++i) {
            if (strcmp(argv[i], "--xds") == 0 && i + 1 < argc)
                xds = argv[++i];
            else if (strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
                x = atoi(argv[i + 1]);
                y = atoi(argv[i + 2]);
                i += 2;
            }
        }
        return runTarget(display, &atoms, argv[2], argv[3], xds, x, y);
    }
    if (strcmp(argv[1], "source") == 0 && argc >= 5) {
        struct Offer offers[MAX_TYPES];
        int count = 0;
        for (int i = 5; i + 2 < argc && count < MAX_TYPES; i += 3) {
            if (strcmp(argv[i], "-t") != 0)
                break;
            offers[count].type = XInternAtom(display, argv[i + 1], False);
            offers[count].data = readFile(argv[i + 2], &offers[count].size);
            if (!offers[count].data) {
                fprintf(stderr, "dndpeer: cannot read %s\n", argv[i + 2]);
                return 2;
            }
            ++count;
        }
        const int result = runSource(display, &atoms, (Window)strtoul(argv[2], NULL, 0),
            atoi(argv[3]), atoi(argv[4]), offers, count);
        fflush(stdout);
        return result;
    }
    fprintf(stderr, "dndpeer: unknown role\n");
    return 2;
}
