// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the extension form for GNOME 45 and later in plain gjs, with the shell's own module
// replaced by a stand-in and `global.display` by a small fake selection, then enables it, checks
// that it answers on the bus and reports a change, and disables it. Loading and constructing it
// must do nothing yet, and disabling it must undo everything enabling did, as GNOME's extension
// site asks.
// gjs -m load-module-form.js EXTENSION_DIR STAND_INS_DIR MUTTER_TYPELIB_DIR
import GIRepository from 'gi://GIRepository';
import GLib from 'gi://GLib';
import Gio from 'gi://Gio';
import System from 'system';

const [folder, standIns, typelibs] = ARGV;
GIRepository.Repository.prepend_search_path(typelibs);
GIRepository.Repository.prepend_library_path(typelibs);

function fail(text) {
    printerr(`FAIL: ${text}`);
    System.exit(1);
}

// The shell's module cannot be imported outside it: a copy of the folder imports the stand-in.
const files = ['metadata.json', 'extension.js', 'bridge.js', 'transfer.js'];
const copy = GLib.dir_make_tmp('clipstow-module-XXXXXX');
for (const name of files) {
    let [, bytes] = GLib.file_get_contents(`${folder}/${name}`);
    let text = new TextDecoder().decode(bytes);
    if (name === 'extension.js') {
        const shellModule = 'resource:///org/gnome/shell/extensions/extension.js';
        if (!text.includes(shellModule))
            fail('extension.js does not import the shell\'s Extension class');
        text = text.replace(shellModule, `file://${standIns}/extension.js`);
    }
    GLib.file_set_contents(`${copy}/${name}`, text);
}

const Meta = (await import('gi://Meta')).default;
const metadata = JSON.parse(new TextDecoder().decode(GLib.file_get_contents(`${copy}/metadata.json`)[1]));
const shells = metadata['shell-version'];
if (!shells.includes('45') || shells.some(version => Number(version) < 45))
    fail(`metadata.json claims ${shells}: this form is for GNOME 45 and later only`);
const {default: ClipstowExtension} = await import(`file://${copy}/extension.js`);
const {ClipstowName, ObjectPath, InterfaceName} = await import(`file://${copy}/bridge.js`);

const handlers = new Map();
const selection = {
    connect(signal, handler) {
        handlers.set(signal, handler);
        return 1;
    },
    disconnect() {
        handlers.clear();
    },
};
globalThis.global = {display: {get_selection: () => selection}};

const bus = Gio.DBus.session;
const loop = new GLib.MainLoop(null, false);

// Hello from this process to the extension's object; the D-Bus error's name, or '' when answered.
function hello() {
    let answer = null;
    bus.call(bus.get_unique_name(), ObjectPath, InterfaceName, 'Hello', null, null,
        Gio.DBusCallFlags.NONE, 5000, null, (_bus, result) => {
            try {
                bus.call_finish(result);
                answer = '';
            } catch (e) {
                answer = Gio.DBusError.get_remote_error(e) ?? e.message;
            }
        });
    while (answer === null)
        GLib.MainContext.default().iteration(true);
    return answer;
}
let changed = null;
bus.signal_subscribe(null, InterfaceName, 'Changed', ObjectPath, null, Gio.DBusSignalFlags.NONE,
    (_c, _sender, _path, _iface, _signal, parameters) => {
        changed = parameters.deepUnpack();
        loop.quit();
    });
const extension = new ClipstowExtension({uuid: metadata.uuid, path: copy});
if (handlers.size !== 0 || hello() === '')
    fail('the extension did something before it was enabled');
// This process plays Clipstow: it owns the name the extension answers.
Gio.bus_own_name_on_connection(bus, ClipstowName, Gio.BusNameOwnerFlags.NONE, () => {
    const source = Meta.SelectionSourceMemory.new('image/png', new GLib.Bytes([1, 2, 3]));
    handlers.get('owner-changed')(selection, Meta.SelectionType.SELECTION_CLIPBOARD, source);
}, null);

extension.enable();
GLib.timeout_add(GLib.PRIORITY_DEFAULT, 10000, () => fail('no Changed signal'));
loop.run();
if (JSON.stringify(changed) !== JSON.stringify([1, ['image/png']]))
    fail(`unexpected Changed ${JSON.stringify(changed)}`);

if (hello() !== '')
    fail('the enabled extension does not answer the holder of Clipstow\'s name');
extension.disable();
if (handlers.size !== 0)
    fail('disable left the selection watched');
if (!hello().includes('Unknown'))
    fail('disable left the object on the bus');
for (const name of files)
    GLib.unlink(`${copy}/${name}`);
GLib.rmdir(copy);
print('module form loads, reports a change and stops');
