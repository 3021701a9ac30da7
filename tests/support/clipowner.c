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

static unsigned char *readFile(const char *name, long *size)
{
    FILE *file = fopen(name, "rb");
    if (!file)
        return NULL;
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char *data = malloc(*size > 0 ? (size_t)*size : 1);
    if (*size > 0 && fread(data, 1, (size_t)*size, file) != (size_t)*size) {
        fclose(file);
        free(data);
        return NULL;
    }
    fclose(file);
    return data;
}

int main(int argc, char **argv)
{
    struct Target targets[MAX_TARGETS];
    int count = 0, stall = 0, die = 0, ignore = 0, dieMidIncr = 0;
    long chunk = 65536;
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--stall") && i + 1 < argc) {
            stall = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--chunk") && i + 1 < argc) {
            chunk = atol(argv[++i]);
            if (chunk < 1024)
                chunk = 1024;
        } else if (!strcmp(argv[i], "--die")) {
            die = 1;
        } else if (!strcmp(argv[i], "--ignore")) {
            ignore = 1;
        } else if (!strcmp(argv[i], "--die-mid-incr")) {
            dieMidIncr = 1;
        } else if (!strcmp(argv[i], "-t") && i + 2 < argc && count < MAX_TARGETS) {
            targets[count].atom = XInternAtom(display, argv[i + 1], False);
            targets[count].data = readFile(argv[i + 2], &targets[count].size);
            if (!targets[count].data) {
                fprintf(stderr, "cannot read %s\n", argv[i + 2]);
                return 2;
            }
            ++count;
            i += 2;
        } else {
            fprintf(stderr,
                "usage: clipowner [--stall MS] [--die] [--ignore] [--die-mid-incr] [--chunk BYTES] "
                "-t TARGET FILE ...\n");
            return 2;
        }
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        fprintf(stderr, "could not own the clipboard\n");
        return 2;
    }
    XFlush(display);
    printf("ready\n");
    fflush(stdout);

    /* One INCR transfer at a time is enough for tests. */
    Window incrWindow = None;
    Atom incrProperty = None, incrType = None;
    const struct Target *incrTarget = NULL;
    long incrOffset = 0;

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear)
            break;
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete
            && event.xproperty.window == incrWindow && event.xproperty.atom == incrProperty) {
            long left = incrTarget->size - incrOffset;
            long part = left < chunk ? left : chunk;
            XChangeProperty(display, incrWindow, incrProperty, incrType, 8, PropModeReplace,
                            incrTarget->data + incrOffset, (int)part);
            incrOffset += part;
            if (dieMidIncr) {
                XFlush(display);
                _exit(0);
            }
            if (part == 0) {
                XSelectInput(display, incrWindow, NoEventMask);
                incrWindow = None;
            }
            XFlush(display);
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        XSelectionRequestEvent *request = &event.xselectionrequest;
        char *asked = XGetAtomName(display, request->target);
        printf("asked %s\n", asked ? asked : "?");
        fflush(stdout);
        if (asked)
            XFree(asked);
        XSelectionEvent reply = {0};
        reply.type = SelectionNotify;
        reply.display = request->display;
        reply.requestor = request->requestor;
        reply.selection = request->selection;
        reply.target = request->target;
        reply.time = request->time;
        reply.property = request->property ? request->property : request->target;
        if (request->target == targetsAtom) {
            Atom list[MAX_TARGETS + 1];
            list[0] = targetsAtom;
            for (int i = 0; i < count; ++i)
                list[i + 1] = targets[i].atom;
            XChangeProperty(display, request->requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            (unsigned char *)list, count + 1);
        } else {
            const struct Target *found = NULL;
            for (int i = 0; i < count; ++i)
                if (targets[i].atom == request->target)
                    found = &targets[i];
            if (found && die)
                _exit(0);
            if (found && ignore)
                continue;
            if (found && stall)
                usleep((useconds_t)stall * 1000);
            if (!found) {
                reply.property = None;
            } else if (found->size > chunk && incrWindow == None) {
                long size = found->size;
                XSelectInput(display, request->requestor, PropertyChangeMask);
                XChangeProperty(display, request->requestor, reply.property, incr, 32, PropModeReplace,
                                (unsigned char *)&size, 1);
                incrWindow = request->requestor;
                incrProperty = reply.property;
                incrType = request->target;
                incrTarget = found;
                incrOffset = 0;
            } else {
                XChangeProperty(display, request->requestor, reply.property, request->target, 8,
                                PropModeReplace, found->data, (int)found->size);
            }
        }
        XSendEvent(display, request->requestor, False, NoEventMask, (XEvent *)&reply);
        XFlush(display);
    }
    XCloseDisplay(display);
    return 0;
}
