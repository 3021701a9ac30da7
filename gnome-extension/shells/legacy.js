// SPDX-License-Identifier: GPL-3.0-or-later
// extension.js for GNOME Shell 43 and 44, which load extensions as scripts. The logic lives in
// bridge.js, an ES module these shells can still load with import().
/* exported init */

const ExtensionUtils = imports.misc.extensionUtils;

class ClipstowExtension {
    enable() {
        const generation = this._generation = (this._generation ?? 0) + 1;
        const url = ExtensionUtils.getCurrentExtension().dir.get_child('bridge.js').get_uri();
        import(url).then(({ClipboardBridge}) => {
            // Disabled (or disabled and enabled again) while the module was loading.
            if (generation === this._generation && !this._bridge)
                this._bridge = new ClipboardBridge(global.display, imports.gi.Gio.DBus.session);
        }).catch(e => logError(e, 'Clipstow clipboard bridge'));
    }

    disable() {
        this._generation = (this._generation ?? 0) + 1;
        this._bridge?.stop();
        this._bridge = null;
    }
}

function init() {
    return new ClipstowExtension();
}
