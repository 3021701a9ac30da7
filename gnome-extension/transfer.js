// SPDX-License-Identifier: GPL-3.0-or-later
// Copies one type of the clipboard's content into a descriptor that somebody else handed us.
//
// Whoever holds Clipstow's name on the bus may pass any descriptor and then never read it, and
// every step here runs on the shell's main loop: a write that blocked would freeze the desktop.
// So the descriptor must be one that can be polled (a pipe or a socket: a write to a file can
// block whatever its flags say), it is made non-blocking, every step is asynchronous, and a copy
// ends at a size cap and at a deadline, its descriptor closed, whether the reader read or not.

import GLib from 'gi://GLib';
import Gio from 'gi://Gio';

// GLib 2.80 moved the Unix streams to GioUnix and its Unix helpers to GLibUnix, and GJS warns at
// every use of the old names where the new ones exist. The shells before that (43 to 45) have
// only the old ones.
const GioUnix = await import('gi://GioUnix').then(module => module.default, () => null);
const GLibUnix = await import('gi://GLibUnix').then(module => module.default, () => null);
const UnixOutputStream = GioUnix?.OutputStream ?? Gio.UnixOutputStream;
const setNonblocking = GLibUnix?.set_fd_nonblocking ?? GLib.unix_set_fd_nonblocking;

// Clipstow refuses more than this of one type, so more is never worth sending.
export const SizeCap = 512 * 1024 * 1024;
// Clipstow gives up on a change after two seconds; a copy still running at this point is one
// nobody is reading.
export const DeadlineSeconds = 5;
// What one turn moves at most: what Clipstow makes its pipes hold. (The shell's own transfer
// moves 8 KiB per turn of its main loop: hundreds of turns for a screenshot, each of them waiting
// behind whatever else the shell does.)
const Piece = 1 << 20;

// A stream that owns fd and never blocks on it, or null (fd closed) when fd cannot be polled.
export function openPipe(fd) {
    const stream = new UnixOutputStream({fd, close_fd: true});
    try {
        if (stream.can_poll() && setNonblocking(fd, true))
            return stream;
    } catch (e) {
        // not a descriptor we can use: closed below
    }
    stream.close(null);
    return null;
}

export class PipeCopy {
    // source: a Meta.SelectionSource; stream: from openPipe, owned from now on; onEnd: called once
    // when the copy is over, for whatever reason.
    constructor(source, mimeType, stream, onEnd) {
        this._source = source;
        this._mimeType = mimeType;
        this._stream = stream;
        this._onEnd = onEnd;
        this._input = null;
        this._busy = null; // the stream with a step in flight, which refuses to close until it ends
        this._written = 0;
        this._ended = false;
        this._cancellable = new Gio.Cancellable();
        this._deadlineId = 0;
    }

    start() {
        this._deadlineId = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, DeadlineSeconds, () => {
            this._deadlineId = 0;
            this.stop();
            return GLib.SOURCE_REMOVE;
        });
        this._step(null, done => this._source.read_async(this._mimeType, this._cancellable, done),
            result => {
                this._input = this._source.read_finish(result);
                if (this._ended)
                    this._closeIdle(); // an owner that answered after the deadline
                else
                    this._read();
            });
    }

    // Ends the copy now; the reader sees a short pipe. What is still in flight finds the copy
    // ended when it returns, and closes what is left.
    stop() {
        if (this._ended)
            return;
        this._ended = true;
        if (this._deadlineId)
            GLib.source_remove(this._deadlineId);
        this._deadlineId = 0;
        this._cancellable.cancel();
        this._closeIdle();
        const onEnd = this._onEnd;
        this._onEnd = null;
        onEnd?.(this);
    }

    // Runs one asynchronous step on `busy` (a stream, or null); any failure stops the copy.
    _step(busy, begin, finish) {
        this._busy = busy;
        begin((_object, result) => {
            this._busy = null;
            try {
                finish(result);
            } catch (e) {
                this.stop(); // cancelled, the owner failed, or the reader went away
            }
            if (this._ended)
                this._closeIdle();
        });
    }

    _read() {
        const input = this._input;
        this._step(input, done => input.read_bytes_async(Piece, GLib.PRIORITY_DEFAULT,
            this._cancellable, done), result => {
            const piece = input.read_bytes_finish(result);
            const size = piece.get_size();
            if (this._ended)
                return;
            if (size === 0 || this._written + size > SizeCap)
                this.stop(); // all of it, or more than anyone takes
            else
                this._write(piece);
        });
    }

    _write(piece) {
        const stream = this._stream;
        this._step(stream, done => stream.write_bytes_async(piece, GLib.PRIORITY_DEFAULT,
            this._cancellable, done), result => {
            const written = stream.write_bytes_finish(result);
            if (this._ended)
                return;
            this._written += written;
            const left = piece.get_size() - written;
            if (left > 0)
                this._write(piece.new_from_bytes(written, left));
            else
                this._read();
        });
    }

    // Closes whichever end has no step in flight; the other is closed when its step returns.
    // Closing a pipe or a socket never waits.
    _closeIdle() {
        if (this._input && this._input !== this._busy) {
            this._input.close_async(GLib.PRIORITY_DEFAULT, null, null);
            this._input = null;
        }
        if (this._stream && this._stream !== this._busy) {
            try {
                this._stream.close(null);
            } catch (e) {
                // closed all the same: close(2) frees the descriptor whatever it reports
            }
            this._stream = null;
        }
    }
}
