// Choosing the Linux keyboard layer, and what the uinput layer says to the compositor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <linux/input-event-codes.h>

#include "fake_keyboards.h"
#include "fault_words.h"
#include "linux/keyboard.h"

namespace {

using lpk::Fault;
using lpk::platform::Layer;
using Calls = std::vector<std::string>;
using KWinAnswer = lpk::platform::kwin_protocol::Answer;
using BusAnswer = lpk::platform::mutter_bus::Answer;
using namespace fake_keyboards;

std::string joined(std::vector<std::string> const &words) {
  std::string all;
  for (std::string const &word : words) {
    all += (all.empty() ? "" : " ") + word;
  }
  return all;
}

TEST(LayerChoice, FromTheSessionWithOneOverride) {
  struct Case {
    char const *choice;
    char const *wayland;
    char const *display;
    bool console;
    KWinAnswer kwin;
    Access uinput;
    bool mutter;
    char const *layer; // or the fault's words
    char const *asked; // the layers asked whether they are open, in order
  };
  constexpr auto offered = KWinAnswer::ok;
  constexpr auto hidden = KWinAnswer::not_offered;
  constexpr auto writable = Access::ok;
  constexpr auto denied = Access::denied;
  Case const cases[] = {
      // In a Wayland session: KWin's protocols where they are open to lpk,
      // then a virtual keyboard, then mutter's remote desktop.
      {nullptr, "wayland-0", nullptr, false, offered, denied, true, "kwin", "kwin"},
      {nullptr, "wayland-0", nullptr, false, hidden, writable, true, "uinput", "kwin uinput"},
      {nullptr, "wayland-0", nullptr, false, hidden, denied, true, "mutter", "kwin uinput mutter"},
      {nullptr, "wayland-0", nullptr, false, hidden, denied, false, no_wayland_keyboard,
       "kwin uinput mutter"},
      {nullptr, "wayland-0", nullptr, false, hidden, Access::missing, false, no_wayland_keyboard,
       "kwin uinput mutter"},
      // Where the display cannot be reached, that is the cause, not a missing way in...
      {nullptr, "wayland-9", nullptr, false, KWinAnswer::no_display, denied, false, no_wayland_display,
       "kwin uinput mutter"},
      {nullptr, "wayland-0", nullptr, false, KWinAnswer::no_library, denied, false, no_wayland_library,
       "kwin uinput mutter"},
      // A compositor that does not answer ends the choice: every other way would wait on it too.
      {nullptr, "wayland-0", nullptr, false, KWinAnswer::no_answer, writable, true, wayland_silent, "kwin"},
      // ...but the first way open is taken all the same.
      {nullptr, "wayland-9", nullptr, false, KWinAnswer::no_display, writable, false, "uinput",
       "kwin uinput"},
      // A Wayland session has XWayland's DISPLAY too: X11 would reach X clients only.
      {nullptr, "wayland-0", ":0", false, hidden, writable, false, "uinput", "kwin uinput"},
      {nullptr, nullptr, ":0", false, offered, writable, true, "x11", "x11"},
      {nullptr, "", ":0", false, offered, writable, true, "x11", "x11"},
      {nullptr, nullptr, nullptr, true, offered, writable, true, "console", "console"},
      {"", nullptr, "", true, offered, writable, true, "console", "console"},
      // No session at all: the virtual keyboard, whose fault then says how to get access.
      {nullptr, nullptr, nullptr, false, offered, denied, true, "uinput", "console uinput"},
      {"x11", "wayland-0", nullptr, false, offered, writable, true, "x11", ""},
      {"console", "wayland-0", ":0", false, offered, writable, true, "console", ""},
      {"uinput", "wayland-0", ":0", true, offered, writable, true, "uinput", ""},
      {"kwin", nullptr, ":0", false, hidden, writable, true, "kwin", ""},
      {"mutter", nullptr, nullptr, false, offered, writable, false, "mutter", ""},
      {"wayland", nullptr, ":0", false, offered, writable, true, bad_choice, ""},
      {"X11", nullptr, ":0", false, offered, writable, true, bad_choice, ""},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(std::string(c.choice ? c.choice : "-") + " " + (c.wayland ? c.wayland : "-") + " " +
                 (c.display ? c.display : "-") + " -> " + c.layer);
    reset({}, 0, c.uinput);
    set_on_console(c.console);
    set_kwin({.connects = c.kwin});
    set_mutter({.connects = c.mutter ? BusAnswer::ok : BusAnswer::absent});
    Layer const *layer = nullptr;
    Fault const fault = lpk::platform::choose_layer({c.choice, c.wayland, c.display, nullptr}, &layer);
    EXPECT_EQ(layer != nullptr ? layer->name : said(fault), std::string(c.layer));
    EXPECT_EQ(joined(asked()), c.asked);
    // A layer asked and not taken is let go at once: mutter's bus stays open only where mutter is taken.
    long const connects = std::count(calls().begin(), calls().end(), "bus connect");
    long const disconnects = std::count(calls().begin(), calls().end(), "bus disconnect");
    EXPECT_EQ(connects - disconnects, layer == &lpk::platform::mutter_layer && c.choice == nullptr ? 1 : 0);
  }
}

TEST(LayerChoice, TheSeamAsksOnceAndSaysWhyThereIsNone) {
  reset({}, 0, Access::denied);
  set_kwin({.connects = KWinAnswer::no_display});
  unsetenv("LPK_KEYBOARD");
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-9", 1);
  bool on = false;
  EXPECT_EQ(said(read(vk_num, &on)), no_wayland_display);
  EXPECT_EQ(said(tap(vk_num)), no_wayland_display);
  EXPECT_EQ(joined(asked()), "kwin uinput mutter");
}

// In a GNOME session mutter's EIS comes before a virtual keyboard, as KWin's
// own way does; mutter started comes last, where mutter has no EIS (before
// 45) or lpk no libei. Only XDG_CURRENT_DESKTOP names GNOME.
TEST(LayerChoice, UnderGnomeMuttersEisFirstAndItsStartLast) {
  struct Case {
    char const *desktop;
    Eis eis;
    Access uinput;
    char const *layer;
    char const *asked;
  };
  Eis mutter44 = mutter48;
  mutter44.offered = false;
  Case const cases[] = {
      {"GNOME", mutter48, Access::ok, "mutter-eis", "kwin mutter-eis"},
      {"ubuntu:GNOME", mutter51, Access::denied, "mutter-eis", "kwin mutter-eis"},
      {"GNOME-Classic:GNOME", mutter51, Access::ok, "mutter-eis", "kwin mutter-eis"},
      {"GNOME", mutter44, Access::ok, "uinput", "kwin mutter-eis uinput"},
      {"GNOME", mutter44, Access::denied, "mutter", "kwin mutter-eis uinput mutter"},
      {"GNOME", Eis{}, Access::denied, "mutter", "kwin mutter-eis uinput mutter"},
      {"sway", mutter51, Access::ok, "uinput", "kwin uinput"},
      {nullptr, mutter51, Access::denied, "mutter", "kwin uinput mutter"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(std::string(c.desktop != nullptr ? c.desktop : "-") + " -> " + c.layer);
    reset({}, 0, c.uinput);
    set_mutter({.eis = c.eis});
    Layer const *layer = nullptr;
    EXPECT_EQ(lpk::platform::choose_layer({nullptr, "wayland-0", nullptr, c.desktop}, &layer), Fault::none);
    EXPECT_EQ(layer != nullptr ? layer->name : "-", std::string(c.layer));
    EXPECT_EQ(joined(asked()), c.asked);
    // Without libei mutter's EIS asks the bus nothing.
    if (!c.eis.libei) {
      EXPECT_EQ(calls().front(), "bus connect");
      EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus connect"), 1);
    }
    static_cast<void>(layer->finish());
  }
}

// Each layer's own answer on whether lpk may use it, with its cause.
TEST(LayerChoice, EachLayerSaysWhyItIsClosed) {
  struct Case {
    Layer const *layer;
    KWinAnswer kwin;
    Access uinput;
    BusAnswer bus;
    bool service;
    char const *why_not;
    bool broken;
  };
  auto const &kwin = lpk::platform::kwin_layer;
  auto const &uinput = lpk::platform::uinput_layer;
  auto const &mutter = lpk::platform::mutter_layer;
  constexpr auto ok = BusAnswer::ok;
  Case const cases[] = {
      {&kwin, KWinAnswer::ok, Access::ok, ok, true, "no fault", false},
      {&kwin, KWinAnswer::not_offered, Access::ok, ok, true, kwin_not_offered, false},
      {&kwin, KWinAnswer::no_display, Access::ok, ok, true, no_wayland_display, true},
      {&kwin, KWinAnswer::no_library, Access::ok, ok, true, no_wayland_library, true},
      {&kwin, KWinAnswer::failed, Access::ok, ok, true, kwin_failed, true},
      {&uinput, KWinAnswer::ok, Access::ok, ok, true, "no fault", false},
      {&uinput, KWinAnswer::ok, Access::denied, ok, true, uinput_denied, false},
      {&uinput, KWinAnswer::ok, Access::missing, ok, true, no_uinput, false},
      {&mutter, KWinAnswer::ok, Access::ok, ok, true, "no fault", false},
      {&mutter, KWinAnswer::ok, Access::ok, ok, false, no_mutter, false},
      {&mutter, KWinAnswer::ok, Access::ok, BusAnswer::absent, true, no_mutter, false},
      {&mutter, KWinAnswer::ok, Access::ok, BusAnswer::no_library, true, no_systemd_library, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(std::string(c.layer->name) + " " + c.why_not);
    reset({}, 0, c.uinput);
    set_kwin({.connects = c.kwin});
    set_mutter({.connects = c.bus, .owns_service = c.service});
    lpk::platform::Opening const opening = c.layer->open();
    EXPECT_EQ(said(opening.why_not), c.why_not);
    EXPECT_EQ(opening.broken, c.broken);
    EXPECT_EQ(c.layer->finish(), Fault::none);
  }
}

// Counts the taps of one key in the calls, by its key-down events.
long taps_of(unsigned code) {
  std::string const down = "key " + std::to_string(code) + " 1";
  return std::count(calls().begin(), calls().end(), down);
}

class Uinput : public testing::Test {
protected:
  void SetUp() override {
    setenv("LPK_KEYBOARD", "uinput", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
  }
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

// With ScrollLock lit (a second layout shown by xkb's grp_led:scroll), the
// compositor's first write changes no ScrollLock LED: the sign is another LED.
TEST_F(Uinput, WithScrollLockLitTheSignIsALockThatIsOff) {
  struct Case {
    unsigned state;
    char const *sign;
  };
  Case const cases[] = {
      {scroll, "led 0 1"},
      {scroll | num, "led 1 1"},
      {all, nullptr},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.state);
    for (bool kwin : {false, true}) {
      reset({.writes_only_changes = kwin, .state = c.state}, c.state);
      EXPECT_EQ(tap(vk_caps), Fault::none);
      EXPECT_EQ(compositor_state(), c.state ^ caps);
      EXPECT_EQ(sysfs_state(), c.state ^ caps);
      Calls const device = device_calls();
      EXPECT_EQ(device[1], c.sign != nullptr ? c.sign : "key 58 1");
      EXPECT_EQ(taps_of(KEY_CAPSLOCK), 1);
      EXPECT_LE(now_ms(), 1000);
    }
  }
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
  EXPECT_EQ(said(tap(vk_num)), not_taken);
  EXPECT_LE(now_ms(), 4000);
  EXPECT_EQ(compositor_state(), lit);
}

INSTANTIATE_TEST_SUITE_P(Uinput, NeverTaken, testing::Values(unsigned{caps}, 0U, unsigned{scroll}));

TEST_F(Uinput, ATapTheCompositorDoesNotShowIsAFault) {
  reset({.shows_taps = false}, 0);
  EXPECT_EQ(said(tap(vk_caps)), not_shown);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 58 1", "key 58 0"}));
}

TEST_F(Uinput, ALockTheCompositorResetsAndIgnoresCannotBePutBack) {
  reset({.resets_on_join = true, .shows_taps = false, .state = num}, num);
  EXPECT_EQ(said(tap(vk_caps)), not_restored);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 69 1", "key 69 0"}));
}

TEST_F(Uinput, ScrollLockIsTappedWithoutWaitingForALightThatNeverComes) {
  reset({}, 0);
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(device_calls(), (Calls{"create", "led 2 1", "key 70 1", "key 70 0"}));
  EXPECT_LE(now_ms(), 1000);
}

TEST_F(Uinput, NoAccessIsAFaultButReadingNeedsNone) {
  for (Access const answer : {Access::denied, Access::missing}) {
    reset({}, caps, answer);
    bool on = false;
    EXPECT_EQ(read(vk_caps, &on), Fault::none);
    EXPECT_TRUE(on);
    EXPECT_EQ(said(tap(vk_caps)), answer == Access::denied ? uinput_denied : no_uinput);
  }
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
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  EXPECT_EQ(sysfs_state(), unsigned{num | caps});
  EXPECT_EQ(compositor_state(), unsigned{num | caps});
  EXPECT_EQ(taps_of(KEY_NUMLOCK), 2);
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "destroy"), 1);
}

// The kernel may set every keyboard's LEDs to the console's only after the
// compositor took lpk's keyboard and wrote them (on a loaded machine); lpk
// waits for that before it judges the LEDs, and mends them.
TEST_F(Uinput, LedsTheKernelDarkensLateAreMendedBeforeTheEnd) {
  struct Case {
    char const *name;
    Compositor compositor;
  };
  Case const cases[] = {
      {"weston", {.state = num | caps, .kernel_writes_after_ms = 400}},
      {"KWin", {.writes_only_changes = true, .state = num | caps, .kernel_writes_after_ms = 400}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    reset(c.compositor, c.compositor.state);
    EXPECT_EQ(tap(vk_scroll), Fault::none);
    EXPECT_LT(now_ms(), 400);
    EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
    EXPECT_GE(now_ms(), 400);
    EXPECT_EQ(sysfs_state(), unsigned{num | caps});
    EXPECT_EQ(compositor_state(), unsigned{num | caps});
    EXPECT_EQ(taps_of(KEY_NUMLOCK), 2);
  }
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
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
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

// The mend's two NumLock taps: where one does not show, the fault says what
// was left, and nothing is tapped after it.
TEST_F(Uinput, AMendThatDoesNotShowSaysWhatItLeft) {
  struct Case {
    int taps_shown;
    char const *fault;
    unsigned state; // the compositor's, after
  };
  Case const cases[] = {
      {0, leds_not_mended, num | caps},
      {1, mend_left_off, unsigned{caps}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.fault);
    // KWin, whose LEDs the kernel darkens as lpk's keyboard appears.
    reset({.taps_shown = c.taps_shown, .writes_only_changes = true, .state = num | caps}, num | caps);
    EXPECT_EQ(tap(vk_scroll), Fault::none);
    EXPECT_EQ(said(lpk::platform::finish_keyboard()), c.fault);
    EXPECT_EQ(compositor_state(), c.state);
    EXPECT_EQ(taps_of(KEY_NUMLOCK), c.taps_shown + 1);
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "destroy"), 1);
    EXPECT_LE(now_ms(), 5000);
  }
}

// Only the keyboards of lpk's seat count: the session's, or seat0 outside a
// session, which a keyboard udev assigns to no seat is on.
TEST_F(Uinput, OnlyTheKeyboardsOfLpksSeatAreRead) {
  struct Case {
    char const *keyboard; // the lit keyboard's seat
    char const *session;  // XDG_SEAT
    bool counts;
  };
  Case const cases[] = {
      {nullptr, nullptr, true},  {"seat0", nullptr, true},  {"seat0", "", true},
      {"seat1", nullptr, false}, {"seat1", "seat0", false}, {"seat1", "seat1", true},
      {nullptr, "seat1", false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(std::string(c.keyboard != nullptr ? c.keyboard : "-") + " " +
                 (c.session != nullptr ? c.session : "-"));
    if (c.session != nullptr) {
      setenv("XDG_SEAT", c.session, 1);
    } else {
      unsetenv("XDG_SEAT");
    }
    // The compositor's keyboard, on no seat, and another with every lock lit.
    reset({}, 0);
    add_keyboard(c.keyboard, all, all);
    bool on = !c.counts;
    EXPECT_EQ(read(vk_caps, &on), Fault::none);
    EXPECT_EQ(on, c.counts);
  }
  unsetenv("XDG_SEAT");
}

// A lit NumLock on seat1 neither stops /num:on nor is "put back" when sway
// resets the locks as lpk's keyboard joins; nor does the mend under KWin
// heed it.
TEST_F(Uinput, ALitKeyboardOnAnotherSeatIsIgnored) {
  for (bool kwin : {false, true}) {
    SCOPED_TRACE(kwin ? "KWin" : "sway");
    reset({.resets_on_join = !kwin, .writes_only_changes = kwin}, 0);
    add_keyboard("seat1", all, num | caps);
    bool on = true;
    EXPECT_EQ(read(vk_num, &on), Fault::none);
    EXPECT_FALSE(on);
    EXPECT_EQ(tap(vk_num), Fault::none);
    EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
    EXPECT_EQ(compositor_state(), unsigned{num});
    EXPECT_EQ(sysfs_state(), unsigned{num});
    EXPECT_EQ(taps_of(KEY_NUMLOCK), 1);
    EXPECT_EQ(taps_of(KEY_CAPSLOCK), 0);
  }
}

TEST_F(Uinput, UnderGnomeReadsMuttersOwnStateWithoutStartingASession) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  // The keyboards' LEDs say every lock is off; mutter has NumLock on.
  reset({.state = num}, 0);
  set_mutter({.state = num});
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(device_calls(), Calls{});
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(compositor_state(), 0U);
  EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  // Never started, so GNOME's top bar showed nothing; gone with the connection.
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus start"), 0);
  EXPECT_EQ(mutter_sessions(), 0);
  unsetenv("XDG_CURRENT_DESKTOP");
}

// Elsewhere (sway, weston) mutter is not asked: no libsystemd, no bus.
TEST_F(Uinput, OutsideGnomeMutterIsNotAsked) {
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  for (char const *desktop : {"sway", "GNOMEish", "", static_cast<char const *>(nullptr)}) {
    SCOPED_TRACE(desktop != nullptr ? desktop : "unset");
    if (desktop != nullptr) {
      setenv("XDG_CURRENT_DESKTOP", desktop, 1);
    } else {
      unsetenv("XDG_CURRENT_DESKTOP");
    }
    reset({.state = num}, 0);
    set_mutter({.state = caps});
    bool on = false;
    EXPECT_EQ(read(vk_caps, &on), Fault::none);
    EXPECT_FALSE(on);
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus connect"), 0);
    EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
  }
  unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(Uinput, OnAVirtualTerminalMutterIsNotAsked) {
  reset({.takes_after_ms = 0}, 0);
  set_mutter({.state = num});
  set_on_console(true);
  bool on = true;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), Calls{});
}

// Only a ScrollLock LED in sysfs: NumLock is not off, it is unknown until the
// compositor writes the virtual keyboard.
TEST_F(Uinput, ALockNoKeyboardShowsIsReadFromWhatTheCompositorWrites) {
  reset({.state = num}, 0, Access::ok, scroll);
  bool on = false;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(taps_of(KEY_NUMLOCK), 0);
}

TEST_F(Uinput, ALockNoKeyboardShowsIsUnknownWhereTheCompositorWritesNothing) {
  // KWin with every lock off.
  reset({.writes_only_changes = true}, 0, Access::ok, scroll);
  bool on = false;
  EXPECT_EQ(said(read(vk_num, &on)), state_unknown);
  EXPECT_LE(now_ms(), 4000);
}

TEST(LayerDispatch, TheChosenLayerGetsEveryCallAsWholeTaps) {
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
  // A key up without its key down, and keys that are no lock, are nobody's business.
  EXPECT_EQ(lpk::platform::send_key_event(vk_scroll, 0, lpk::platform::key_up_flag, 0), Fault::none);
  EXPECT_EQ(lpk::platform::send_key_event(0x41, 0, 0, 0), Fault::none);
  EXPECT_EQ(calls(), (Calls{"x11 read 0x14", "x11 tap 0x14", "x11 tap 0x90"}));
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
  // Letting go forgets the choice: the next key operation chooses afresh.
  setenv("LPK_KEYBOARD", "x11", 1);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(calls().back(), "x11 tap 0x90");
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
  struct Case {
    Taken taken;
    char const *fault;
  };
  Case const cases[] = {
      {Taken::busy,
       "another lpk run of this user held the keyboard for 5 s: run lpk again once it has ended"},
      {Taken::unsafe,
       "lpk's lock file /run/user/1000/lpk.lock is a symbolic link: remove it and run lpk again"},
  };
  for (Case const &c : cases) {
    reset({}, 0);
    unsetenv("LPK_KEYBOARD");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":0", 1);
    set_run_lock(c.taken);
    bool on = false;
    EXPECT_EQ(said(read(vk_caps, &on)), c.fault);
    EXPECT_EQ(said(tap(vk_caps)), c.fault);
    EXPECT_EQ(lpk::platform::finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(asked(), Calls{}) << "no layer asked";
    EXPECT_EQ(run_lock().released_at, -1);
  }
}

TEST(LayerDispatch, AnUnknownChoiceIsAFaultForEveryKeyOperation) {
  reset({}, 0);
  setenv("LPK_KEYBOARD", "wayland", 1);
  bool on = false;
  EXPECT_EQ(said(read(vk_caps, &on)), bad_choice);
  EXPECT_EQ(said(tap(vk_caps)), bad_choice);
  EXPECT_EQ(calls(), Calls{});
}

} // namespace
