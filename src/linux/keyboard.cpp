// Which keyboard layer drives the lock keys: chosen from the session on the first key operation.
#include <cstdlib>
#include <cstring>

#include "linux/keyboard_layers.h"
#include "linux/texts.h"

namespace lpk::platform {

Fault choose_layer(Session const &session, Layer *layer) {
  auto const set = [](char const *variable) { return variable != nullptr && *variable != '\0'; };
  if (set(session.choice)) {
    if (std::strcmp(session.choice, "x11") == 0) {
      *layer = Layer::x11;
    } else if (std::strcmp(session.choice, "console") == 0) {
      *layer = Layer::console;
    } else if (std::strcmp(session.choice, "uinput") == 0) {
      *layer = Layer::uinput;
    } else {
      return Fault::bad_choice;
    }
  } else if (set(session.display) && !set(session.wayland_display)) {
    *layer = Layer::x11;
  } else if (!set(session.wayland_display) && session.on_console()) {
    *layer = Layer::console;
  } else {
    // In a Wayland session XTest would reach XWayland only, whose state no
    // Wayland client sees. With no session at all nothing else is left, and
    // without access the message says how to grant it.
    *layer = Layer::uinput;
  }
  return Fault::none;
}

namespace {

struct Operations {
  Fault (*read_key_state)(unsigned char vk, unsigned short *state);
  Fault (*send_key_event)(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra);
};

// In the order of Layer.
constexpr Operations layers[] = {
    {x11::read_key_state, x11::send_key_event},
    {console::read_key_state, console::send_key_event},
    {uinput::read_key_state, uinput::send_key_event},
};

Operations const *chosen = nullptr;

Fault choose() {
  if (chosen != nullptr) {
    return Fault::none;
  }
  Session const session{std::getenv("LPK_KEYBOARD"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                        console::available};
  Layer layer = Layer::x11;
  Fault const fault = choose_layer(session, &layer);
  if (fault == Fault::none) {
    chosen = &layers[static_cast<unsigned char>(layer)];
  }
  return fault;
}

} // namespace

Fault read_key_state(unsigned char vk, unsigned short *state) {
  *state = 0;
  Fault const fault = choose();
  return fault != Fault::none ? fault : chosen->read_key_state(vk, state);
}

Fault send_key_event(unsigned char vk, unsigned char scan, unsigned long flags, unsigned long extra) {
  Fault const fault = choose();
  return fault != Fault::none ? fault : chosen->send_key_event(vk, scan, flags, extra);
}

// Each says what went wrong and what the user can do about it.
char const *describe_fault(Fault fault) {
  switch (fault) {
  case Fault::none:
    break;
  case Fault::bad_choice:
    return translate("LPK_KEYBOARD must be x11, console or uinput");
  case Fault::no_x_libraries:
    return translate("cannot load the X11 libraries libX11.so.6 and libXtst.so.6");
  case Fault::no_display:
    return translate("cannot open the X display");
  case Fault::no_xkb:
    return translate("the X server has no XKEYBOARD extension");
  case Fault::no_xtest:
    return translate("the X server has no XTEST extension");
  case Fault::no_keycode:
    return translate("no key of the X keymap is this lock key");
  case Fault::console_denied:
    return translate("cannot set the console's lock keys: run lpk on that virtual terminal as the user "
                     "logged in there, or as root");
  case Fault::no_uinput:
    return translate("there is no /dev/uinput: load the uinput module (modprobe uinput)");
  case Fault::uinput_denied:
    return translate("no write access to /dev/uinput: see 'man lpk' for the udev rule that grants it");
  case Fault::uinput_failed:
    return translate("cannot create a virtual keyboard on /dev/uinput");
  case Fault::not_taken:
    return translate("the compositor did not take lpk's virtual keyboard");
  case Fault::not_restored:
    return translate("the compositor reset the lock keys when lpk's virtual keyboard appeared, and they "
                     "could not be put back");
  case Fault::not_shown:
    return translate("the compositor did not show the new lock state");
  }
  return translate("unknown failure");
}

} // namespace lpk::platform
