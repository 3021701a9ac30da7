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

import {PipeCopy, openPipe} from './transfer.js';

// Given by the build, which gives the same names to Clipstow.
export const ClipstowName = '@CLIPSTOW_BUS_NAME@';
export const ObjectPath = '@CLIPSTOW_EXTENSION_PATH@';
export const InterfaceName = '@CLIPSTOW_EXTENSION_INTERFACE@';
export const Version = 1;

// Copy-back content is Clipstow's encoded picture in a few forms; anything larger than this or
// with more forms is not what Clipstow sends.
const MaxOfferTargets = 8;
const MaxTargetNameLength = 255;
// Tells Clipstow that the content is its own copy-back.
const OwnerMarker = 'application/x-clipstow-owner';
// Clipstow reads at most a few types of one change at once.
const MaxCopies = 8;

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
        this._copies = new Set(); // transfers in flight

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
        for (const copy of [...this._copies])
            copy.stop();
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
        // Descriptors come out of the message at once, so that a refused call keeps none open:
        // the invocation may live on until the next garbage collection, and a copy of a pipe held
        // there would keep its reader from ever seeing the end.
        const fds = invocation.get_message().get_unix_fd_list()?.steal_fds() ?? [];
        const closeAll = () => fds.splice(0).forEach(fd => GLib.close(fd));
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
                    closeAll();
                    refuse(invocation, 'Only Clipstow may use this object');
                    return;
                }
                if (method === 'Hello')
                    invocation.return_value(new GLib.Variant('(u)', [Version]));
                else if (method === 'Transfer')
                    this._transfer(parameters, fds, invocation);
                else if (method === 'Offer')
                    this._offer(parameters, invocation);
                else
                    refuse(invocation, `No method ${method}`);
                closeAll(); // whatever the call did not take
            });
    }

    // Copies the bytes of one type of the current content into the caller's pipe and closes it,
    // without ever waiting on the pipe; takes the pipe out of `fds`. The caller reads to the end
    // under its own deadline; closing its end stops the copy.
    _transfer(parameters, fds, invocation) {
        const [change, mimeType, index] = parameters.deepUnpack();
        if (index < 0 || index >= fds.length) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs', 'No pipe');
            return;
        }
        const [fd] = fds.splice(index, 1);
        if (change !== this._change || !this._source || !this._reported.includes(mimeType)) {
            GLib.close(fd);
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed',
                'The clipboard has changed since');
            return;
        }
        if (this._copies.size >= MaxCopies) {
            GLib.close(fd);
            invocation.return_dbus_error('org.freedesktop.DBus.Error.LimitsExceeded',
                'Too many transfers at once');
            return;
        }
        const stream = openPipe(fd);
        if (!stream) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs',
                'Not a pipe or a socket');
            return;
        }
        const copy = new PipeCopy(this._source, mimeType, stream, ended => this._copies.delete(ended));
        this._copies.add(copy);
        copy.start();
        invocation.return_value(null);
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
