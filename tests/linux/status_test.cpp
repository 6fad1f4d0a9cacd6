// lpk --status over the fake keyboards: each layer reads the three locks and lets the keyboard go, and
// nothing is tapped, started or created for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_keyboards.h"
#include "fault_words.h"
#include "linux/status.h"

namespace {

using lpk::Fault;
using Answer = lpk::platform::mutter_bus::Answer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

// What --status would print, or the fault's words.
std::string status() {
  lpk::StatusLine line{};
  Fault const fault = lpk::read_status(&line);
  return fault != Fault::none ? said(fault) : std::string(line.bytes, line.size);
}

void in_session(char const *choice, char const *wayland_display, char const *desktop = nullptr) {
  for (auto const &[name, value] : {std::pair{"LPK_KEYBOARD", choice},
                                    {"WAYLAND_DISPLAY", wayland_display},
                                    {"XDG_CURRENT_DESKTOP", desktop}}) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  unsetenv("DISPLAY");
}

TEST(Status, ReadsEachLockOnceInTheSwitchTablesOrderAndLetsTheKeyboardGo) {
  in_session("console", nullptr);
  reset({}, 0);
  EXPECT_EQ(status(), "/num:off /caps:off /scroll:off\n");
  EXPECT_EQ(calls(), (Calls{"console read 0x90", "console read 0x14", "console read 0x91"}));
  // Let go: the next run chooses again.
  EXPECT_EQ(status(), "/num:off /caps:off /scroll:off\n");
  EXPECT_EQ(calls().size(), 6U);
}

// Under GNOME no RemoteDesktop session is started, so no indicator shows.
TEST(Status, MutterReadsThroughASessionItNeverStartsAndClosesIt) {
  in_session(nullptr, "wayland-0");
  reset({}, 0, Access::denied);
  set_mutter({.state = num});
  EXPECT_EQ(status(), "/num:on /caps:off /scroll:off\n");
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST(Status, UinputUnderGnomeReadsMutterAndTheLedsWithoutADevice) {
  in_session(nullptr, "wayland-0", "GNOME");
  // The keyboard's LEDs are stale for NumLock and CapsLock; mutter is right.
  reset({}, num | scroll, Access::ok);
  set_mutter({.state = caps});
  EXPECT_EQ(status(), "/num:off /caps:on /scroll:on\n");
  EXPECT_EQ(device_calls(), Calls{});
  for (std::string const &call : calls()) {
    EXPECT_NE(call, "bus start");
  }
  EXPECT_EQ(calls().back(), "bus disconnect");
  EXPECT_EQ(mutter_sessions(), 0);
}

// Through mutter's EIS nothing is started either: the locks come from its
// modifiers where it may tell them (mutter 49 on marks its properties
// deprecated), else from the properties at once, with no EIS keyboard asked
// for nor waited for.
TEST(Status, MuttersEisReadsItsModifiersOrElseTheProperties) {
  struct Case {
    Eis eis;
    Calls calls;
    long long by_ms;
  };
  Case const cases[] = {
      {mutter51,
       {"bus connect", "bus service", "bus create", "bus offers", "bus eis", "eis begin", "eis ping",
        "eis end", "bus disconnect"},
       102},
      {mutter48, {"bus connect", "bus service", "bus create", "bus offers", "bus read", "bus disconnect"}, 0},
  };
  for (Case const &c : cases) {
    in_session(nullptr, "wayland-0", "GNOME");
    reset({}, 0, Access::ok);
    set_mutter({.state = caps, .eis = c.eis});
    EXPECT_EQ(status(), "/num:off /caps:on /scroll:off\n");
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(now_ms(), c.by_ms);
    EXPECT_EQ(mutter_sessions(), 0);
  }
  unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(Status, KWinReadsKeystateScrollLockToo) {
  in_session(nullptr, "wayland-0");
  reset({}, 0, Access::denied);
  set_kwin({.state = caps | scroll});
  EXPECT_EQ(status(), "/num:off /caps:on /scroll:on\n");
  EXPECT_EQ(calls(), (Calls{"kwin connect", "kwin disconnect"}));
}

// Through uinput --status taps nothing, creates no virtual keyboard and so
// mends no LED: a lock whose LED no keyboard of the seat has is off where
// nothing can show it (ScrollLock), and otherwise a fault.
TEST(Status, UinputCreatesNoKeyboardAndTapsNothing) {
  struct Case {
    char const *name;
    unsigned declared; // the LEDs the seat's keyboard has
    bool gnome;        // mutter tells NumLock and CapsLock
    char const *said;
  };
  Case const cases[] = {
      {"every LED", all, false, "/num:on /caps:off /scroll:off\n"},
      {"no ScrollLock LED (a laptop)", num | caps, false, "/num:on /caps:off /scroll:off\n"},
      {"no NumLock LED", caps | scroll, false, num_unread},
      {"no CapsLock LED", num, false, caps_unread},
      {"no NumLock LED under GNOME", caps, true, "/num:on /caps:off /scroll:off\n"},
      {"no keyboard at all", 0, false, num_unread},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    in_session("uinput", "wayland-0", c.gnome ? "GNOME" : nullptr);
    // KWin with NumLock on; the kernel would darken every keyboard's LEDs as a
    // virtual keyboard appeared, and KWin would not write them back.
    reset({.writes_only_changes = true, .state = num}, num, Access::ok, c.declared);
    if (c.gnome) {
      set_mutter({.state = num});
    }
    EXPECT_EQ(status(), c.said);
    EXPECT_EQ(device_calls(), Calls{});
    EXPECT_EQ(sysfs_state(), num & c.declared);
    EXPECT_EQ(compositor_state(), unsigned{num});
    EXPECT_EQ(mutter_sessions(), 0);
    EXPECT_LE(now_ms(), 0) << "nothing waited for";
  }
}

TEST(Status, AFaultIsTheSwitchesFaultTheKeyboardLetGoAndNoLine) {
  struct Case {
    char const *name;
    char const *choice;
    Mutter mutter;
    Access uinput;
    unsigned declared;
    char const *fault;
    Calls calls;
  };
  Case const cases[] = {
      {"GNOME refuses the session at once",
       "mutter",
       {.creates = Answer::refused},
       Access::ok,
       all,
       mutter_refused,
       {"bus connect", "bus create", "bus disconnect"}},
      // CapsLock and ScrollLock read from the LEDs, NumLock has none: only
      // a virtual keyboard could tell, which --status does not create.
      {"a lock no LED shows",
       "uinput",
       {.connects = Answer::absent},
       Access::ok,
       caps | scroll,
       num_unread,
       {}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    in_session(c.choice, nullptr);
    reset({}, num, c.uinput, c.declared);
    set_mutter(c.mutter);
    lpk::StatusLine line{};
    line.size = 1;
    EXPECT_EQ(said(lpk::read_status(&line)), c.fault);
    EXPECT_EQ(line.size, 0U);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(mutter_sessions(), 0);
  }
}

} // namespace
