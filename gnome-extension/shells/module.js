// SPDX-License-Identifier: GPL-3.0-or-later
// extension.js for GNOME Shell 45 and later, which load extensions as ES modules.
import Gio from 'gi://Gio';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {ClipboardBridge} from './bridge.js';

export default class ClipstowExtension extends Extension {
    enable() {
        this._bridge = new ClipboardBridge(global.display, Gio.DBus.session);
    }

    disable() {
        this._bridge?.stop();
        this._bridge = null;
    }
}
