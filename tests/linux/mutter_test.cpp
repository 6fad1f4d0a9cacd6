// What the mutter layer says to GNOME's RemoteDesktop over a fake session bus, on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fake_keyboards.h"
#include "fault_words.h"

namespace {

using lpk::Fault;
using lpk::platform::finish_keyboard;
using Answer = lpk::platform::mutter_bus::Answer;
using Calls = std::vector<std::string>;
using namespace fake_keyboards;

// A session where mutter is as given, /dev/uinput as `uinput` says.
void start_with(Mutter const &mutter, Access uinput) {
  reset({}, 0, uinput);
  set_mutter(mutter);
}

class MutterLayer : public testing::Test {
protected:
  void SetUp() override {
    setenv("LPK_KEYBOARD", "mutter", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
};

TEST_F(MutterLayer, ReadsTheStateFromASessionItNeverStarts) {
  start_with({.state = caps}, Access::ok);
  bool on = true;
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  // One read brings both locks, and a read with no tap since takes it. Not
  // started, so GNOME shows no indicator; mutter 43 refuses to stop such a
  // session, and closes it when lpk's connection goes.
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, StartsForTheFirstTapAndCountsEachWhenMutterSignalsIt) {
  start_with({.state = caps}, Access::ok);
  EXPECT_EQ(tap(vk_num), Fault::none);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(mutter_state(), unsigned{num});
  // Each wait ended with mutter's signal, 40 ms after the release.
  EXPECT_EQ(now_ms(), 80);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(),
            (Calls{"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus key 69 0",
                   "bus read", "bus key 58 1", "bus key 58 0", "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, ScrollLockReadsOffWithNoSessionAndIsTappedUnseen) {
  start_with({.state = num | caps}, Access::ok);
  bool on = true;
  EXPECT_EQ(read(vk_scroll, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), Calls{});
  // The key reaches the focused window, as a user's would; no state shows it.
  EXPECT_EQ(tap(vk_scroll), Fault::none);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus start", "bus key 70 1", "bus key 70 0",
                            "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{num | caps});
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, EachFailureIsAFaultThatSaysWhyAndLeavesNoSession) {
  struct Case {
    char const *name;
    Mutter mutter;
    char const *fault;
    Calls calls; // up to the fault, then what finish does
  };
  Case const cases[] = {
      {"no libsystemd",
       {.connects = Answer::no_library},
       no_systemd_library,
       {"bus connect", "bus disconnect"}},
      {"no session bus", {.connects = Answer::absent}, no_mutter, {"bus connect", "bus disconnect"}},
      {"no mutter on the bus",
       {.owns_service = false},
       no_mutter,
       {"bus connect", "bus create", "bus disconnect"}},
      {"remote access inhibited",
       {.creates = Answer::refused},
       mutter_refused,
       {"bus connect", "bus create", "bus disconnect"}},
      {"start refused",
       {.starts = Answer::failed},
       mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus disconnect"}},
      {"session closed as it started",
       {.closes_on_start = true},
       mutter_failed,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus stop", "bus disconnect"}},
      {"tap never shown",
       {.shows_taps = false},
       not_shown,
       {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus key 69 0", "bus stop",
        "bus disconnect"}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.mutter, Access::ok);
    EXPECT_EQ(said(tap(vk_num)), c.fault);
    // As the core does after a fault; the session is taken down whatever state it is in.
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(mutter_sessions(), 0);
    EXPECT_EQ(mutter_state(), 0U);
    // The wait for a tap is bounded.
    EXPECT_LE(now_ms(), 3000);
  }
}

TEST_F(MutterLayer, AMutterThatStopsAnsweringEndsTheTapWithinTheBoundAndIsNotAskedToStop) {
  struct Case {
    char const *silent_from;
    Calls calls; // up to the fault, then what finish does
    long long ends_at_ms;
  };
  // Each call has what is left of one bound for the tap, 3 s; Stop, which
  // only tidies up, is not asked of a mutter that has gone silent, and the
  // session closes with the connection.
  Case const cases[] = {
      {"create", {"bus connect", "bus create", "bus disconnect"}, 3000},
      {"read", {"bus connect", "bus create", "bus read", "bus disconnect"}, 3000},
      {"start", {"bus connect", "bus create", "bus read", "bus start", "bus disconnect"}, 3000},
      {"key", {"bus connect", "bus create", "bus read", "bus start", "bus key 69 1", "bus disconnect"}, 3000},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.silent_from);
    start_with({.silent_from = c.silent_from}, Access::ok);
    EXPECT_EQ(said(tap(vk_num)), mutter_silent);
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(now_ms(), c.ends_at_ms);
    EXPECT_EQ(mutter_sessions(), 0);
  }
}

TEST_F(MutterLayer, AStopThatGetsNoReplyEndsWithinItsOwnShortBound) {
  start_with({.silent_from = "stop"}, Access::ok);
  EXPECT_EQ(tap(vk_num), Fault::none);
  long long const tapped = now_ms();
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(now_ms() - tapped, 1000);
  EXPECT_EQ(calls().back(), "bus disconnect");
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterLayer, AFaultStaysWithoutAskingGnomeAgain) {
  start_with({.creates = Answer::refused}, Access::ok);
  bool on = false;
  EXPECT_EQ(said(read(vk_num, &on)), mutter_refused);
  EXPECT_EQ(said(read(vk_caps, &on)), mutter_refused);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

// The uinput layer reads mutter's state through the mutter layer's row.
TEST(MutterUnderAnotherLayer, ReadsTheLocksWithoutStartingASession) {
  start_with({.state = num}, Access::ok);
  auto const &mutter = lpk::platform::mutter_layer;
  bool on = false;
  EXPECT_EQ(mutter.read(lpk::LockKey::num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(mutter.read(lpk::LockKey::caps, &on), Fault::none);
  EXPECT_FALSE(on);
  EXPECT_EQ(mutter.finish(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create", "bus read", "bus disconnect"}));
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST(MutterUnderAnotherLayer, WithoutGnomeSaysSoOnceAndQuietly) {
  start_with({.owns_service = false}, Access::ok);
  auto const &mutter = lpk::platform::mutter_layer;
  bool on = true;
  EXPECT_EQ(said(mutter.read(lpk::LockKey::num, &on)), no_mutter);
  EXPECT_EQ(said(mutter.read(lpk::LockKey::caps, &on)), no_mutter);
  EXPECT_FALSE(on);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus create"}));
}

// In a Wayland session with no KWin protocols and no uinput access.
class GnomeSession : public testing::Test {
protected:
  void SetUp() override {
    unsetenv("LPK_KEYBOARD");
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  }
  void TearDown() override { unsetenv("XDG_CURRENT_DESKTOP"); }
};

TEST_F(GnomeSession, MutterTakesTheKeysAndIsTakenDownAfterTheLastSwitch) {
  start_with({}, Access::denied);
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus read", "bus start",
                            "bus key 58 1", "bus key 58 0", "bus stop", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{caps});
}

TEST_F(GnomeSession, ASessionBusThatDoesNotAnswerEndsTheChoice) {
  start_with({.silent_from = "service"}, Access::denied);
  EXPECT_EQ(said(tap(vk_caps)), bus_silent);
  EXPECT_EQ(now_ms(), 3000);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus disconnect"}));
}

TEST_F(GnomeSession, WithoutMutterTheFaultNamesTheFixes) {
  start_with({.owns_service = false}, Access::denied);
  EXPECT_EQ(said(tap(vk_caps)), no_wayland_keyboard);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus disconnect"}));
}

// mutter's EIS, chosen by the answer to ConnectToEIS: keys with no Start.
class MutterEis : public testing::Test {
protected:
  void SetUp() override {
    setenv("LPK_KEYBOARD", "mutter-eis", 1);
    unsetenv("WAYLAND_DISPLAY");
  }
};

// What every run through mutter's EIS leaves: no Start, no session.
void expect_quiet() {
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus start"), 0);
  EXPECT_EQ(std::count(calls().begin(), calls().end(), "bus stop"), 0);
  EXPECT_EQ(mutter_sessions(), 0);
}

TEST_F(MutterEis, Mutter48TellsNoModifiersAndPongsEarlySoOnlyThePropertyConfirms) {
  start_with({.state = caps, .eis = mutter48}, Access::ok);
  EXPECT_EQ(tap(vk_num), Fault::none);
  // Its lock properties are not deprecated: they are read at once, while the
  // keyboard is set up, and no round trip asks for modifiers. The keyboard
  // resumed at 100 ms; the tap's pong came at 102 ms, before mutter applied
  // the key at 130 ms; its property signal at 170 ms ended the wait.
  EXPECT_EQ(now_ms(), 170);
  EXPECT_EQ(mutter_state(), unsigned{num | caps});
  EXPECT_EQ(tap(vk_caps), Fault::none);
  EXPECT_EQ(mutter_state(), unsigned{num});
  EXPECT_EQ(finish_keyboard(), Fault::none);
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus offers", "bus eis", "eis begin",
                            "bus read", "eis key 69", "eis ping", "bus read", "eis key 58", "eis ping",
                            "eis end", "bus disconnect"}));
  expect_quiet();
}

TEST_F(MutterEis, Mutter48sPongAloneConfirmsNothing) {
  start_with({.shows_taps = false, .eis = mutter48}, Access::ok);
  EXPECT_EQ(said(tap(vk_num)), not_shown);
  // The pong came 2 ms after the tap; the wait went on to its bound.
  EXPECT_EQ(now_ms(), 100 + 3000);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  expect_quiet();
}

TEST_F(MutterEis, Mutter51TellsModifiersFromTheStartAndPongsOnceTheKeysAreApplied) {
  start_with({.state = caps, .eis = mutter51}, Access::ok);
  bool on = false;
  EXPECT_EQ(read(vk_caps, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(tap(vk_num), Fault::none);
  // Applied, told and answered at 132 ms, the property signal 40 ms later.
  EXPECT_EQ(now_ms(), 132);
  EXPECT_EQ(read(vk_num, &on), Fault::none);
  EXPECT_TRUE(on);
  EXPECT_EQ(finish_keyboard(), Fault::none);
  // The deprecated properties are never read.
  EXPECT_EQ(calls(), (Calls{"bus connect", "bus service", "bus create", "bus offers", "bus eis", "eis begin",
                            "eis ping", "eis key 69", "eis ping", "eis end", "bus disconnect"}));
  EXPECT_EQ(mutter_state(), unsigned{num | caps});
  expect_quiet();
}

// What a session offers, from its introspection as GDBus writes it.
TEST(MutterOffers, ReadFromTheSessionsIntrospection) {
  using lpk::platform::mutter_offers::offers_in;
  constexpr char head[] =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      "                      \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
      "<!-- GDBus 2.84.4 -->\n<node>\n"
      "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
      "    <method name=\"Get\">\n"
      "      <arg type=\"s\" name=\"interface_name\" direction=\"in\"/>\n"
      "    </method>\n  </interface>\n"
      "  <interface name=\"org.gnome.Mutter.RemoteDesktop.Session\">\n"
      "    <method name=\"Start\"/>\n";
  constexpr char eis[] = "    <method name=\"ConnectToEIS\">\n"
                         "      <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
                         "      <arg type=\"h\" name=\"fd\" direction=\"out\"/>\n    </method>\n";
  constexpr char plain[] = "    <property type=\"b\" name=\"CapsLockState\" access=\"read\"/>\n"
                           "    <property type=\"b\" name=\"NumLockState\" access=\"read\"/>\n";
  constexpr char deprecated[] =
      "    <property type=\"b\" name=\"CapsLockState\" access=\"read\">\n"
      "      <annotation name=\"org.freedesktop.DBus.Deprecated\" value=\"true\"/>\n"
      "    </property>\n"
      "    <property type=\"b\" name=\"NumLockState\" access=\"read\">\n"
      "      <annotation name=\"org.freedesktop.DBus.Deprecated\" value=\"true\"/>\n"
      "    </property>\n";
  constexpr char tail[] =
      "    <property type=\"s\" name=\"SessionId\" access=\"read\"/>\n  </interface>\n</node>\n";
  struct Case {
    char const *name;
    std::string introspection;
    bool eis;
    bool locks_deprecated;
  };
  std::string const one_deprecated =
      std::string(head) + eis +
      "    <property type=\"b\" name=\"CapsLockState\" access=\"read\"/>\n"
      "    <property type=\"b\" name=\"NumLockState\" access=\"read\">\n"
      "      <annotation name=\"org.freedesktop.DBus.Deprecated\" value=\"true\"/>\n"
      "    </property>\n" +
      tail;
  std::string not_deprecated = std::string(head) + eis + deprecated + tail;
  for (std::string::size_type at; (at = not_deprecated.find("\"true\"")) != std::string::npos;) {
    not_deprecated.replace(at, 6, "\"false\"");
  }
  Case const cases[] = {
      {"mutter 43", std::string(head) + plain + tail, false, false},
      {"mutter 48", std::string(head) + eis + plain + tail, true, false},
      {"mutter 49 and later", std::string(head) + eis + deprecated + tail, true, true},
      {"one lock deprecated", one_deprecated, true, false},
      {"marked not deprecated", not_deprecated, true, false},
      {"a document cut short", std::string(head) + eis + "    <property type=\"b\" name=\"CapsLockState\"",
       false, false},
      {"ConnectToEIS of another interface", std::string(eis) + head + deprecated + tail, false, true},
      {"nothing", "", false, false},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    lpk::platform::mutter_offers::Offers const offers = offers_in(c.introspection);
    EXPECT_EQ(offers.eis, c.eis);
    EXPECT_EQ(offers.locks_deprecated, c.locks_deprecated);
  }
}

TEST_F(MutterEis, ScrollLockReadsOffUnaskedAndItsTapWaitsForThePong) {
  for (Eis const &eis : {mutter48, mutter51}) {
    start_with({.state = num, .eis = eis}, Access::ok);
    bool on = true;
    EXPECT_EQ(read(vk_scroll, &on), Fault::none);
    EXPECT_FALSE(on);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(tap(vk_scroll), Fault::none);
    EXPECT_EQ(std::count(calls().begin(), calls().end(), "eis key 70"), 1);
    EXPECT_EQ(now_ms(), eis.pongs_after_keys ? 132 : 102);
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(mutter_state(), unsigned{num});
    expect_quiet();
  }
}

TEST_F(MutterEis, EachFailureIsAFaultWithinTheBoundAndLeavesNoSession) {
  struct Case {
    char const *name;
    Mutter mutter;
    char const *fault;
    long long by_ms; // when the fault came
  };
  Eis never_resumed = mutter51;
  never_resumed.resumes_after_ms = -1;
  Eis lost_after_resume = mutter48;
  lost_after_resume.drops_after_ms = 120;
  Eis lost_at_once = mutter51;
  lost_at_once.drops_after_ms = 0;
  Eis mutter44 = mutter48;
  mutter44.offered = false;
  Eis without_libei = mutter51;
  without_libei.libei = false;
  Case const cases[] = {
      {"a keyboard never resumed", {.eis = never_resumed}, no_keyboard, 3000},
      {"the connection lost while a tap is shown", {.eis = lost_after_resume}, eis_lost, 120},
      {"the connection lost at once", {.eis = lost_at_once}, eis_lost, 0},
      {"mutter 44: no ConnectToEIS", {.eis = mutter44}, no_eis, 0},
      {"no libei", {.eis = without_libei}, no_libei, 0},
      {"remote access inhibited", {.creates = Answer::refused, .eis = mutter51}, mutter_refused, 0},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.mutter, Access::ok);
    EXPECT_EQ(said(tap(vk_num)), c.fault);
    EXPECT_EQ(now_ms(), c.by_ms);
    // The fault stays for the run, asking GNOME no more.
    long const asked = static_cast<long>(calls().size());
    bool on = false;
    EXPECT_EQ(said(read(vk_caps, &on)), c.fault);
    if (c.fault != eis_lost && c.fault != no_keyboard) {
      EXPECT_EQ(static_cast<long>(calls().size()), asked);
    }
    EXPECT_EQ(finish_keyboard(), Fault::none);
    EXPECT_EQ(mutter_state(), 0U);
    expect_quiet();
  }
}

} // namespace
