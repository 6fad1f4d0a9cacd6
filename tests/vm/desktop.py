"""Boots a desktop root (desktop_root.sh) under systemd in QEMU to run a test's cases against a real desktop session.

systemd starts two units: the test's user's session (desktop_session.sh: the
compositor and wev), made an active logind session on seat0, VT 1, by its
PAM service; and, as root, the cases (desktop_driver.sh and what the test
appends), which print RESULT lines on the serial console. The VM powers off
when the cases end."""

import os
import shlex
import subprocess

import vm

DESKTOPS = {
    "kde": {
        # QPainter (KWIN_COMPOSE=Q) spares KWin a GL driver under TCG.
        "compositor": "kwin_wayland --no-lockscreen --no-global-shortcuts --no-kactivities --socket wayland-0",
        "display": "wayland-0",
        "environment": {"KWIN_COMPOSE": "Q", "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE",
                        # KWin's log then says which desktop file, if any, it found for each client.
                        "QT_LOGGING_RULES": "KWIN_UTILS.debug=true"},
    },
    "gnome": {
        # mutter is the compositor library gnome-shell is built on; its input code is the same.
        "compositor": "mutter --wayland --display-server --no-x11",
        "display": "wayland-0",
        "environment": {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": "gnome"},
    },
}

UNITS = {
    "lpk.target": """[Unit]
Description=lpk's desktop test: the user's session and the cases run against it
Requires=basic.target
After=basic.target
Wants=lpk-session.service lpk-cases.service
""",
    # User=, PAMName= and TTYPath= make it a logind session on seat0, VT 1, as a
    # display manager's would be; the compositors take their devices through it.
    "lpk-session.service": """[Unit]
Description=The desktop session of the test's user
Wants=systemd-logind.service systemd-udev-settle.service
After=systemd-logind.service systemd-udev-settle.service dbus.socket

[Service]
User=user
PAMName=lpk-session
TTYPath=/dev/tty1
TTYReset=yes
TTYVHangup=yes
EnvironmentFile=/run/lpk/desktop.env
ExecStart=/bin/sh /run/lpk/session.sh {display} {compositor}
""",
    "lpk-cases.service": """[Unit]
Description=The test's cases, run as root beside the session
After=lpk-session.service
SuccessAction=poweroff-immediate
FailureAction=poweroff-immediate

[Service]
Type=exec
ExecStart=/bin/bash /run/lpk/cases.sh
StandardOutput=tty
StandardError=inherit
TTYPath=/dev/ttyS0
""",
}
PAM = b"account required pam_permit.so\nsession required pam_systemd.so\n"
# A second keyboard with LEDs beside QEMU's PS/2 one, so that "every
# keyboard" means more than one.
DEVICES = ["-device", "virtio-keyboard-pci"]


def root(desktop):
    """The desktop's root image, built once into the cache."""
    return subprocess.run(["sh", os.path.join(vm.HERE, "desktop_root.sh"), desktop, vm.CACHE], check=True,
                          capture_output=True, text=True, timeout=3600).stdout.split()[-1]


def boot(desktop, cases, payload, log, timeout=1800):
    """Boots the desktop's VM to run these cases (shell, after desktop_driver.sh);
    payload's files (name: path or bytes) land in /run/lpk. Returns the serial output."""
    settings = DESKTOPS[desktop]
    with open(os.path.join(vm.HERE, "desktop_driver.sh"), "rb") as f:
        driver = f.read()
    environment = {"XDG_SESSION_TYPE": "wayland", **settings["environment"]}
    files = {"/run/systemd/system/" + name: text.format(**settings).encode() for name, text in UNITS.items()}
    files.update({
        "/etc/pam.d/lpk-session": PAM,
        "/run/lpk/desktop.env": "".join(f"{k}={shlex.quote(v)}\n" for k, v in environment.items()).encode(),
        "/run/lpk/session.sh": os.path.join(vm.HERE, "desktop_session.sh"),
        "/run/lpk/cases.sh": f"display={settings['display']}\n".encode() + driver + cases.encode() + b"finish\n",
    })
    files.update({"/run/lpk/" + name: source for name, source in payload.items()})
    return vm.boot_root(root(desktop), "/lib/systemd/systemd", files, log, vm.MODULES + ["virtio_input"],
                        memory=2048, cpus=2, append="systemd.unit=lpk.target systemd.show_status=0",
                        timeout=timeout, devices=DEVICES)
