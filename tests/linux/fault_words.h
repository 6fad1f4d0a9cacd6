// The Linux keyboard layers' faults as the user reads them, in one place for every test of the layers.
#pragma once

namespace fake_keyboards {

constexpr char bad_choice[] =
    "LPK_KEYBOARD must name one of lpk's keyboards: kwin, mutter-eis, console, uinput, mutter, x11";
constexpr char not_taken[] = "the compositor did not take lpk's virtual keyboard";
constexpr char not_shown[] = "the compositor did not show the new lock state";
constexpr char not_restored[] =
    "the compositor reset the lock keys when lpk's virtual keyboard appeared, and "
    "they could not be put back";
constexpr char state_unknown[] = "no keyboard shows this lock's LED and the compositor did not tell lpk's "
                                 "virtual keyboard, so its state cannot be known";
constexpr char num_unread[] = "no keyboard of this seat has a NumLock LED, and only a virtual keyboard could "
                              "read it, whose arrival changes the keyboards' LEDs: --status creates none";
constexpr char caps_unread[] =
    "no keyboard of this seat has a CapsLock LED, and only a virtual keyboard could "
    "read it, whose arrival changes the keyboards' LEDs: --status creates none";
constexpr char leds_not_mended[] =
    "the keyboards' LEDs changed when lpk's virtual keyboard appeared, and the compositor did not show the "
    "NumLock tap that was to put them right: some keyboard's LEDs may differ from the lock state";
constexpr char mend_left_off[] =
    "the compositor did not show the second of two NumLock taps that put the keyboards' LEDs right: NumLock "
    "is left off, the other way round (lpk /num:on puts it back)";
constexpr char uinput_denied[] =
    "no write access to /dev/uinput: see 'man lpk' for the udev rule that grants it";
constexpr char no_uinput[] = "there is no /dev/uinput: load the uinput module (modprobe uinput)";
constexpr char no_wayland_keyboard[] =
    "this Wayland session offers lpk no keyboard: under KDE Plasma install lpk's package or its lpk.desktop "
    "file (see 'man lpk'); elsewhere see 'man lpk' for the udev rule that grants access to /dev/uinput";
constexpr char no_wayland_display[] = "cannot connect to the Wayland display";
constexpr char no_wayland_library[] = "cannot load the Wayland library libwayland-client.so.0";
constexpr char kwin_failed[] = "lost the connection to KWin";
constexpr char wayland_silent[] = "the Wayland compositor did not answer lpk: it may be hung";
constexpr char kwin_not_offered[] = "KWin does not offer lpk its fake-input and keystate protocols: install "
                                    "lpk's package or its lpk.desktop file (see 'man lpk')";
constexpr char no_systemd_library[] =
    "cannot load libsystemd.so.0, which lpk needs to reach GNOME: install libsystemd0";
constexpr char no_mutter[] = "GNOME's remote desktop service (mutter) is not on the session bus: run lpk in "
                             "a GNOME session, as its user";
constexpr char mutter_refused[] =
    "GNOME refused a remote desktop session, as it does on the lock and login screens: "
    "unlock the screen and run lpk again";
constexpr char mutter_failed[] = "GNOME ended the remote desktop session or stopped answering";
constexpr char mutter_silent[] =
    "GNOME's remote desktop service (mutter) did not answer lpk: GNOME may be hung";
constexpr char bus_silent[] = "the session bus did not answer lpk: it may be hung";
constexpr char no_libei[] =
    "cannot load libei.so.1 (1.4 or later), which lpk needs to reach GNOME's EIS: install libei1";
constexpr char no_eis[] = "GNOME offers lpk no EIS connection (mutter 45 or later does)";
constexpr char eis_lost[] = "lost the connection to GNOME's EIS";
constexpr char no_keyboard[] = "GNOME's EIS gave lpk no keyboard to type with";

} // namespace fake_keyboards
