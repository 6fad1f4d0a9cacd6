// Choosing the Linux keyboard layer, and what the uinput layer says to the compositor.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_keyboards.h"
#include "linux/keyboard_layers.h"

namespace {

using lpk::Fault;
using lpk::platform::Layer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

bool yes() { return true; }
bool no() { return false; }
bool never() {
  ADD_FAILURE() << "asked although the session had already decided";
  return false;
}

TEST(LayerChoice, FromTheSessionWithOneOverride) {
  struct Case {
    char const *choice;
    char const *wayland;
    char const *display;
    bool (*console)();
    bool (*kwin)();
    bool (*uinput)();
    bool (*mutter)();
    Fault fault;
    Layer layer;
  };
  Case const cases[] = {
      // In a Wayland session: KWin's protocols where they are open to lpk,
      // then a virtual keyboard, then mutter's remote desktop.
      {nullptr, "wayland-0", nullptr, never, yes, never, never, Fault::none, Layer::kwin},
      {nullptr, "wayland-0", nullptr, never, no, yes, never, Fault::none, Layer::uinput},
      {nullptr, "wayland-0", nullptr, never, no, no, yes, Fault::none, Layer::mutter},
      {nullptr, "wayland-0", nullptr, never, no, no, no, Fault::no_wayland_keyboard, Layer::x11},
      // A Wayland session has XWayland's DISPLAY too: X11 would reach X clients only.
      {nullptr, "wayland-0", ":0", never, no, yes, never, Fault::none, Layer::uinput},
      {nullptr, nullptr, ":0", never, never, never, never, Fault::none, Layer::x11},
      {nullptr, "", ":0", never, never, never, never, Fault::none, Layer::x11},
      {nullptr, nullptr, nullptr, yes, never, never, never, Fault::none, Layer::console},
      {"", nullptr, "", yes, never, never, never, Fault::none, Layer::console},
      // No session at all: the virtual keyboard, whose message says how to get access.
      {nullptr, nullptr, nullptr, no, never, never, never, Fault::none, Layer::uinput},
      {"x11", "wayland-0", nullptr, never, never, never, never, Fault::none, Layer::x11},
      {"console", "wayland-0", ":0", never, never, never, never, Fault::none, Layer::console},
      {"uinput", "wayland-0", ":0", never, never, never, never, Fault::none, Layer::uinput},
      {"kwin", nullptr, ":0", never, never, never, never, Fault::none, Layer::kwin},
      {"mutter", nullptr, nullptr, never, never, never, never, Fault::none, Layer::mutter},
      {"wayland", nullptr, ":0", never, never, never, never, Fault::bad_choice, Layer::x11},
      {"X11", nullptr, ":0", never, never, never, never, Fault::bad_choice, Layer::x11},
  };
  for (Case const &c : cases) {
    Layer layer = Layer::x11;
    SCOPED_TRACE(std::string(c.choice ? c.choice : "-") + " " + (c.wayland ? c.wayland : "-") + " " +
                 (c.display ? c.display : "-"));
    EXPECT_EQ(lpk::platform::choose_layer(
                  {c.choice, c.wayland, c.display, c.console, c.kwin, c.uinput, c.mutter}, &layer),
              c.fault);
    EXPECT_EQ(layer, c.layer);
  }
}

class Uinput : public testing::Test {
protected:
  void SetUp() override { setenv("LPK_KEYBOARD", "uinput", 1); }
};

TEST_F(Uinput, AStateThatNeedsNoTapCreatesNoDevice) {
  reset({}, num | caps);
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(Uinput, WaitsForTheCompositorThenTapsAndSeesTheLed) {
  reset({.state = caps}, caps);
  EXPECT_EQ(tap(vk_num), Fault::none);
  // Our ScrollLock LED is the sign: the compositor's first write clears it.
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
}

TEST_F(Uinput, PutsBackWhatTheCompositorResetWhenTheKeyboardJoined) {
  // sway turns every lock off when a keyboard joins its group.
  reset({.resets_on_join = true, .state = caps}, caps);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1", "key 58 1", "key 58 0", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
}

TEST_F(Uinput, ACompositorThatNeverTakesTheKeyboardIsAFaultInBoundedTime) {
  reset({.present = false}, 0);
  EXPECT_EQ(tap(vk_caps), Fault::not_taken);
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1"}));
  EXPECT_LE(now_ms(), 4000);
}

TEST_F(Uinput, ATapTheCompositorDoesNotShowIsAFault) {
  reset({.shows_taps = false}, 0);
  EXPECT_EQ(tap(vk_caps), Fault::not_shown);
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1", "key 58 1", "key 58 0"}));
}

TEST_F(Uinput, ALockTheCompositorResetsAndIgnoresCannotBePutBack) {
  reset({.resets_on_join = true, .shows_taps = false, .state = num}, num);
  EXPECT_EQ(tap(vk_caps), Fault::not_restored);
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1", "key 69 1", "key 69 0"}));
}

TEST_F(Uinput, ScrollLockIsTappedWithoutWaitingForALightThatNeverComes) {
  reset({}, 0);
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(calls(), (Calls{"create", "led 2 1", "key 70 1", "key 70 0"}));
  EXPECT_LE(now_ms(), 1000);
}

TEST_F(Uinput, NoAccessIsAFaultButReadingNeedsNone) {
  reset({}, caps, Fault::uinput_denied);
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(tap(vk_caps), Fault::uinput_denied);
}

TEST_F(Uinput, OnAVirtualTerminalTheConsoleReadsTheKeyboardAtOnce) {
  reset({.takes_after_ms = 0, .state = caps}, caps);
  set_on_console(true);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(calls(), (Calls{"create", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
}

TEST(LayerDispatch, TheChosenLayerGetsEveryCall) {
  reset({}, 0);
  unsetenv("LPK_KEYBOARD");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":0", 1);
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  // The choice is made once: a later change of the environment changes nothing.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(calls(),
            (Calls{"x11 read 0x14", "x11 tap 0x14 0", "x11 tap 0x14 2", "x11 tap 0x90 0", "x11 tap 0x90 2"}));
}

TEST(LayerDispatch, AnUnknownChoiceIsAFaultForEveryKeyOperation) {
  reset({}, 0);
  setenv("LPK_KEYBOARD", "wayland", 1);
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::bad_choice);
  EXPECT_EQ(tap(vk_caps), Fault::bad_choice);
  EXPECT_EQ(calls(), Calls{});
}

} // namespace
