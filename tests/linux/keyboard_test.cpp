// Choosing the Linux keyboard layer, and what the uinput layer says to the compositor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <linux/input-event-codes.h>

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

// Counts the taps of one key in the calls, by its key-down events.
long taps_of(unsigned code) {
  std::string const down = "key " + std::to_string(code) + " 1";
  return std::count(calls().begin(), calls().end(), down);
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
  EXPECT_EQ(device_calls(), Calls{});
}

TEST_F(Uinput, WaitsForTheCompositorThenTapsAndSeesTheLed) {
  reset({.state = caps}, caps);
  EXPECT_EQ(tap(vk_num), Fault::none);
  // Our ScrollLock LED is the sign: the compositor's first write clears it.
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
}

TEST_F(Uinput, PutsBackWhatTheCompositorResetWhenTheKeyboardJoined) {
  // sway turns every lock off when a keyboard joins its group.
  reset({.resets_on_join = true, .state = caps}, caps);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 58 1", "key 58 0", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
}

// With a lock on it would write it when it took the keyboard; with every lock off only a tap could show.
class NeverTaken : public Uinput, public testing::WithParamInterface<unsigned> {};

TEST_P(NeverTaken, IsAFaultInBoundedTime) {
  unsigned const lit = GetParam();
  reset({.present = false, .state = lit}, lit);
  EXPECT_EQ(tap(vk_num), Fault::not_taken);
  EXPECT_LE(now_ms(), 4000);
  EXPECT_EQ(compositor_state(), lit);
}

INSTANTIATE_TEST_SUITE_P(Uinput, NeverTaken, testing::Values(unsigned{caps}, 0U));

TEST_F(Uinput, ATapTheCompositorDoesNotShowIsAFault) {
  reset({.shows_taps = false}, 0);
  EXPECT_EQ(tap(vk_caps), Fault::not_shown);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 58 1", "key 58 0"}));
}

TEST_F(Uinput, ALockTheCompositorResetsAndIgnoresCannotBePutBack) {
  reset({.resets_on_join = true, .shows_taps = false, .state = num}, num);
  EXPECT_EQ(tap(vk_caps), Fault::not_restored);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 69 1", "key 69 0"}));
}

TEST_F(Uinput, ScrollLockIsTappedWithoutWaitingForALightThatNeverComes) {
  reset({}, 0);
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 70 1", "key 70 0"}));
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
  EXPECT_EQ(device_calls(), (Calls{"create", "key 69 1", "key 69 0"}));
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
}

// KWin writes no LED to a joining keyboard when every lock is off. A tap
// written before it opened the device is lost and tapped again; one written
// after shows once.
struct Opening {
  int takes_after_ms;
  long taps;
};
void PrintTo(Opening const &o, std::ostream *os) { *os << "opens_after_" << o.takes_after_ms << "_ms"; }

class KWinWithEveryLockOff : public Uinput, public testing::WithParamInterface<Opening> {};

TEST_P(KWinWithEveryLockOff, ATapShowsTheKeyboardWasTaken) {
  reset({.takes_after_ms = GetParam().takes_after_ms, .writes_only_changes = true}, 0);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(compositor_state(), unsigned{num});
  EXPECT_EQ(taps_of(KEY_NUMLOCK), GetParam().taps);
  bool on = true;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_FALSE(on);
}

INSTANTIATE_TEST_SUITE_P(Uinput, KWinWithEveryLockOff,
                         testing::Values(Opening{50, 1}, Opening{200, 1}, Opening{400, 2}, Opening{1200, 5}));

TEST_F(Uinput, ALateTapAndOneTappedAgainNeverAddUpToTwo) {
  // The compositor reads every tap but answers after longer than lpk waits
  // before tapping again: both land, and the LED flips back.
  reset({.takes_after_ms = 0, .answers_after_ms = 300, .writes_only_changes = true}, 0);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(compositor_state(), unsigned{caps});
  EXPECT_EQ(taps_of(KEY_CAPSLOCK) % 2, 1);
}

TEST_F(Uinput, LeavesEveryKeyboardShowingTheCompositorsStateWhenItEnds) {
  // The kernel darkens every keyboard's LEDs as the virtual keyboard
  // appears. KWin writes them again only when its state changes, so a run
  // that changed nothing (ScrollLock) changes NumLock and back.
  reset({.writes_only_changes = true, .state = num | caps}, num | caps);
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(sysfs_state(), 0U);
  EXPECT_EQ(lpk::platform::uinput::finish(), Fault::none);
  EXPECT_EQ(sysfs_state(), unsigned{num | caps});
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
  EXPECT_EQ(taps_of(KEY_NUMLOCK), 2);
}

struct AtTheEnd {
  char const *name;
  Compositor compositor;
  unsigned char vk;
};
void PrintTo(AtTheEnd const &a, std::ostream *os) { *os << a.name; }

class LedsAlreadyRight : public Uinput, public testing::WithParamInterface<AtTheEnd> {};

TEST_P(LedsAlreadyRight, NothingIsTappedAtTheEnd) {
  AtTheEnd const &c = GetParam();
  reset(c.compositor, c.compositor.state);
  EXPECT_EQ(tap(c.vk), Fault::none);
  long const taps = taps_of(KEY_NUMLOCK);
  EXPECT_EQ(lpk::platform::uinput::finish(), Fault::none);
  EXPECT_EQ(taps_of(KEY_NUMLOCK), taps);
  EXPECT_EQ(sysfs_state(), compositor_state());
}

INSTANTIATE_TEST_SUITE_P(
    Uinput, LedsAlreadyRight,
    testing::Values(
        // A state change makes KWin write every keyboard.
        AtTheEnd{"KWin_after_a_tap", {.writes_only_changes = true, .state = num | caps}, vk_caps},
        // weston, sway and mutter write every keyboard when one joins.
        AtTheEnd{"weston", {.state = num | caps}, vk_scroll}),
    [](testing::TestParamInfo<AtTheEnd> const &info) { return std::string(info.param.name); });

TEST_F(Uinput, UnderGnomeReadsMuttersOwnStateWithoutStartingASession) {
  // The keyboards' LEDs say every lock is off; mutter has NumLock on.
  reset({.state = num}, 0);
  set_mutter({.state = num});
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(device_calls(), Calls{});
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(compositor_state(), 0U);
  EXPECT_EQ(lpk::platform::uinput::finish(), Fault::none);
  // Never started, so GNOME's top bar showed nothing; gone with the connection.
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus start"), 0);
  EXPECT_EQ(mutter_sessions(), 0);
}

// Only a ScrollLock LED in sysfs: NumLock is not off, it is unknown until the
// compositor writes the virtual keyboard.
TEST_F(Uinput, ALockNoKeyboardShowsIsReadFromWhatTheCompositorWrites) {
  reset({.state = num}, 0, Fault::none, scroll);
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(taps_of(KEY_NUMLOCK), 0);
}

TEST_F(Uinput, ALockNoKeyboardShowsIsUnknownWhereTheCompositorWritesNothing) {
  // KWin with every lock off.
  reset({.writes_only_changes = true}, 0, Fault::none, scroll);
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::state_unknown);
  EXPECT_LE(now_ms(), 4000);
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

TEST(LayerDispatch, TheChosenLayerIsLetGoAtTheEnd) {
  reset({}, 0);
  set_mutter({});
  setenv("LPK_KEYBOARD", "mutter", 1);
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), Calls{}) << "nothing chosen, nothing to let go";
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  // The mutter layer lets go by stopping its RemoteDesktop session and closing the bus.
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus start", "bus key 69 1",
                            "bus key 69 0", "bus stop", "bus disconnect"}));
}

TEST(LayerDispatch, TheRunLockSpansEveryCallOfTheLayer) {
  reset({}, 0);
  set_mutter({});
  setenv("LPK_KEYBOARD", "mutter", 1);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(run_lock().taken_at, 0) << "taken before the layer is chosen";
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  EXPECT_EQ(run_lock().released_at, static_cast<long>(calls().size())) << "let go after the bus is closed";
}

TEST(LayerDispatch, ARunLockNotTakenIsAFaultAndTouchesNoLayer) {
  using lpk::platform::run_lock::Taken;
  reset({}, 0);
  setenv("DISPLAY", ":0", 1);
  struct Case {
    Taken taken;
    Fault fault;
  };
  for (Case const c : {Case{Taken::busy, Fault::run_lock_busy}, Case{Taken::unsafe, Fault::run_lock_unsafe},
                       Case{Taken::failed, Fault::run_lock_failed}}) {
    set_run_lock(c.taken);
    bool on = false;
    EXPECT_EQ(read(vk_caps, &on), c.fault);
    EXPECT_EQ(tap(vk_caps), c.fault);
  }
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(run_lock().released_at, -1);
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
