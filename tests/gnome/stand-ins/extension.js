// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the shell's resource:///org/gnome/shell/extensions/extension.js: only what an
// extension of the ES-module form may use of it.
export class Extension {
    constructor(metadata) {
        this.metadata = metadata;
        this.uuid = metadata.uuid;
        this.path = metadata.path;
    }
}
