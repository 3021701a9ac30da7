#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a headless GNOME Shell for the tests: gnome-shell-session.sh EXTENSION_DIR WORK_DIR
#
# Meant to run under `unshare --mount --net` as root: the X sockets folder gets a tmpfs of its
# own, so the shell's Xwayland cannot meet any other X server of the machine. The extension is
# placed and enabled before the shell starts. The shell sits on two private buses (the outer
# one stands in for the system bus, or the shell gives up looking for logind); the session
# bus listens on a socket file in WORK_DIR, so processes outside the namespace reach it. Its
# address goes to WORK_DIR/bus-address, the shell's process id to WORK_DIR/shell-pid.
set -eu
extension=$1
work=$2

ulimit -c 0 # the shell often dies on SIGTERM; a core file helps nobody here
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export GSETTINGS_BACKEND=keyfile # settings in a file: no dconf service on the private bus
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS
mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions" "$XDG_RUNTIME_DIR" "$work/bus"
chmod 0700 "$XDG_RUNTIME_DIR"
uuid=$(basename "$extension")
cp -r "$extension" "$XDG_DATA_HOME/gnome-shell/extensions/$uuid"
gsettings set org.gnome.shell enabled-extensions "['$uuid']"
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'"

cat > "$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

cat > "$work/inner.sh" <<INNER
#!/bin/sh
# The process id first: the bus address is the sign that both are there.
echo \$\$ > "$work/shell-pid"
echo "\$DBUS_SESSION_BUS_ADDRESS" > "$work/bus-address.part"
mv "$work/bus-address.part" "$work/bus-address"
exec gnome-shell --headless --wayland --unsafe-mode --virtual-monitor 1280x1024
INNER

exec dbus-run-session -- sh -c 'export DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
exec dbus-run-session --config-file="$1/session.conf" -- sh "$1/inner.sh"' sh "$work"
