// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the extension does. The two shells (extension.js of each form) only create a
// ClipboardBridge on enable and stop it on disable.
//
// On the session bus it exports one object with one interface, answers only the current owner of
// Clipstow's well-known name (asked of the bus at every call), and sends its one signal only to
// that name. It runs no command, opens no file and keeps nothing after it is stopped.

import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import Meta from 'gi://Meta';

export const ClipstowName = 'example.clipstow.Clipstow';
export const ObjectPath = '/example/clipstow/Clipboard';
export const InterfaceName = 'example.clipstow.Clipboard';
export const Version = 1;

// Copy-back content is Clipstow's encoded picture in a few forms; anything larger than this or
// with more forms is not what Clipstow sends.
const MaxOfferTargets = 8;
const MaxTargetNameLength = 255;
// Tells Clipstow that the content is its own copy-back.
const OwnerMarker = 'application/x-clipstow-owner';
// What one turn of the copy into Clipstow's pipe moves at most: what a pipe can be made to hold.
const CopyPiece = 1 << 20;

const InterfaceXml = `<node>
  <interface name="${InterfaceName}">
    <method name="Hello">
      <arg type="u" name="version" direction="out"/>
    </method>
    <method name="Transfer">
      <arg type="u" name="change" direction="in"/>
      <arg type="s" name="mimeType" direction="in"/>
      <arg type="h" name="pipe" direction="in"/>
    </method>
    <method name="Offer">
      <arg type="a(say)" name="content" direction="in"/>
    </method>
    <signal name="Changed">
      <arg type="u" name="change"/>
      <arg type="as" name="mimeTypes"/>
    </signal>
  </interface>
</node>`;

function refuse(invocation, text) {
    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied', text);
}

export class ClipboardBridge {
    // display: the shell's Meta.Display; connection: the shell's session bus connection.
    constructor(display, connection) {
        this._selection = display.get_selection();
        this._connection = connection;
        this._change = 0;
        this._reported = [];
        this._batch = [];
        this._idleId = 0;
        this._clipstowPresent = false;
        this._active = true;
        this._ownSource = null; // Clipstow's copy-back while we hold it
        this._source = null; // the owner of the change last reported

        this._registrationId = connection.register_object(ObjectPath,
            Gio.DBusNodeInfo.new_for_xml(InterfaceXml).interfaces[0],
            this._onCall.bind(this), null, null);
        this._watchId = Gio.bus_watch_name_on_connection(connection, ClipstowName,
            Gio.BusNameWatcherFlags.NONE,
            () => (this._clipstowPresent = true),
            () => (this._clipstowPresent = false));
        this._ownerChangedId = this._selection.connect('owner-changed',
            (_selection, type, source) => this._ownerChanged(type, source));
    }

    stop() {
        this._active = false;
        this._selection.disconnect(this._ownerChangedId);
        Gio.bus_unwatch_name(this._watchId);
        this._connection.unregister_object(this._registrationId);
        if (this._idleId)
            GLib.source_remove(this._idleId);
        this._idleId = 0;
        this._batch = [];
        this._ownSource = null;
        this._source = null;
    }

    // Owner changes are looked at once the shell's own handling of them is over: when an owner
    // goes away, the shell clears the selection and at once re-owns it with its own copy of the
    // same content, and those two are not a new copy.
    _ownerChanged(type, source) {
        if (type !== Meta.SelectionType.SELECTION_CLIPBOARD)
            return;
        this._batch.push(source);
        if (!this._idleId) {
            this._idleId = GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
                this._idleId = 0;
                this._settle();
                return GLib.SOURCE_REMOVE;
            });
        }
    }

    _settle() {
        const batch = this._batch;
        this._batch = [];
        const owner = batch[batch.length - 1];
        if (!owner) {
            this._source = null;
            return; // cleared: nothing to park
        }
        this._source = owner;
        let types = owner.get_mimetypes();
        if (owner === this._ownSource)
            types = [...types, OwnerMarker];
        else
            this._ownSource = null;
        if (batch.includes(null) && owner instanceof Meta.SelectionSourceMemory &&
            types.every(t => this._reported.includes(t)))
            return; // the shell keeping what the departed owner offered
        this._change = (this._change + 1) >>> 0;
        this._reported = types;
        if (this._clipstowPresent) {
            this._connection.emit_signal(ClipstowName, ObjectPath, InterfaceName, 'Changed',
                new GLib.Variant('(uas)', [this._change, types]));
        }
    }

    _onCall(connection, sender, _path, _interface, method, parameters, invocation) {
        // The bus says who owns Clipstow's name now; what the watch last heard may be stale.
        connection.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetNameOwner', new GLib.Variant('(s)', [ClipstowName]), new GLib.VariantType('(s)'),
            Gio.DBusCallFlags.NONE, -1, null, (_connection, result) => {
                let owner = null;
                try {
                    [owner] = connection.call_finish(result).deepUnpack();
                } catch (e) {
                    owner = null;
                }
                if (!this._active || owner !== sender) {
                    refuse(invocation, 'Only Clipstow may use this object');
                    return;
                }
                if (method === 'Hello')
                    invocation.return_value(new GLib.Variant('(u)', [Version]));
                else if (method === 'Transfer')
                    this._transfer(parameters, invocation);
                else if (method === 'Offer')
                    this._offer(parameters, invocation);
                else
                    refuse(invocation, `No method ${method}`);
            });
    }

    // Writes the bytes of one type of the current content into the caller's pipe and closes it.
    // The caller reads to the end under its own deadline; closing its end stops the copy.
    _transfer(parameters, invocation) {
        const [change, mimeType, index] = parameters.deepUnpack();
        // Taken out of the message: the invocation may live on until the next garbage collection,
        // and a copy of the pipe held there would keep the reader from ever seeing the end.
        const fds = invocation.get_message().get_unix_fd_list()?.steal_fds() ?? [];
        fds.forEach((fd, i) => i !== index && GLib.close(fd));
        if (index < 0 || index >= fds.length) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs', 'No pipe');
            return;
        }
        const stream = new Gio.UnixOutputStream({fd: fds[index], close_fd: true});
        if (change !== this._change || !this._source || !this._reported.includes(mimeType)) {
            stream.close(null);
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed',
                'The clipboard has changed since');
            return;
        }
        this._copy(this._source, mimeType, stream);
        invocation.return_value(null);
    }

    // Copies one type of the reported content into the pipe in large pieces. (The shell's own
    // transfer moves 8 KiB per turn of its main loop: hundreds of turns for a screenshot, each
    // of them waiting behind whatever else the shell does.) Any failure ends the copy, and the
    // short pipe tells the reader so.
    _copy(source, mimeType, stream) {
        const done = input => {
            input?.close_async(GLib.PRIORITY_DEFAULT, null, null);
            stream.close_async(GLib.PRIORITY_DEFAULT, null, null);
        };
        const write = (input, piece) => {
            stream.write_bytes_async(piece, GLib.PRIORITY_DEFAULT, null, (_stream, result) => {
                let written = 0;
                try {
                    written = stream.write_bytes_finish(result);
                } catch (e) {
                    done(input); // the reader went away
                    return;
                }
                if (written < piece.get_size())
                    write(input, new GLib.Bytes(piece.toArray().subarray(written)));
                else
                    read(input);
            });
        };
        const read = input => {
            input.read_bytes_async(CopyPiece, GLib.PRIORITY_DEFAULT, null, (_input, result) => {
                let piece = null;
                try {
                    piece = input.read_bytes_finish(result);
                } catch (e) {
                    piece = null; // the owner failed
                }
                if (this._active && piece?.get_size() > 0)
                    write(input, piece);
                else
                    done(input);
            });
        };
        source.read_async(mimeType, null, (_source, result) => {
            let input = null;
            try {
                input = source.read_finish(result);
            } catch (e) {
                done(null);
                return;
            }
            read(input);
        });
    }

    _offer(parameters, invocation) {
        const list = parameters.get_child_value(0);
        const count = list.n_children();
        const content = [];
        for (let i = 0; i < count && i < MaxOfferTargets; i++) {
            const entry = list.get_child_value(i);
            const [type] = entry.get_child_value(0).get_string();
            if (type.length > 0 && type.length <= MaxTargetNameLength)
                content.push([type, entry.get_child_value(1).get_data_as_bytes()]);
        }
        // The shell's memory source holds one form: the first one, Clipstow's preferred. The
        // marker is not put on the clipboard but added when the change is reported.
        const [type, bytes] = content.find(([offered]) => offered !== OwnerMarker) ?? [];
        if (!type) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs', 'Nothing offered');
            return;
        }
        this._ownSource = Meta.SelectionSourceMemory.new(type, bytes);
        this._selection.set_owner(Meta.SelectionType.SELECTION_CLIPBOARD, this._ownSource);
        invocation.return_value(null);
    }
}
