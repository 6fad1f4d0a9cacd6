// Recognising switches and the key calls that carrying them out makes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fake_platform.h"
#include "lockkeys/switches.h"

namespace {

using Calls = std::vector<std::string>;

struct Recognised {
  char const *argument;
  int row; // index into switch_table, -1 for none
};

void PrintTo(Recognised const &r, std::ostream *os) {
  *os << '"' << r.argument << "\" -> " << (r.row < 0 ? "no row" : "row " + std::to_string(r.row + 1));
}

class SwitchLookup : public testing::TestWithParam<Recognised> {};

TEST_P(SwitchLookup, FindsTheRowOrNone) {
  fake::reset();
  lpk::Switch const *row = lpk::find_switch(GetParam().argument);
  if (GetParam().row < 0) {
    EXPECT_EQ(row, nullptr);
  } else {
    EXPECT_EQ(row, &lpk::switch_table[GetParam().row]);
  }
}

INSTANTIATE_TEST_SUITE_P(AllRowsAndCase, SwitchLookup,
                         testing::Values(Recognised{"/num:on", 0}, Recognised{"/num:off", 1},
                                         Recognised{"/num:change", 2}, Recognised{"/caps:on", 3},
                                         Recognised{"/caps:off", 4}, Recognised{"/caps:change", 5},
                                         Recognised{"/scroll:on", 6}, Recognised{"/scroll:off", 7},
                                         Recognised{"/scroll:change", 8}, Recognised{"/NUM:ON", 0},
                                         Recognised{"/Num:On", 0}, Recognised{"/Caps:Off", 4},
                                         Recognised{"/SCROLL:Change", 8}));

INSTANTIATE_TEST_SUITE_P(NearMisses, SwitchLookup,
                         testing::Values(Recognised{"-num:on", -1}, Recognised{"/num:on ", -1},
                                         Recognised{" /num:on", -1}, Recognised{"/num=on", -1},
                                         Recognised{"/num", -1}, Recognised{"/num:", -1},
                                         Recognised{"/caps:offf", -1}, Recognised{"/caps", -1},
                                         Recognised{"caps:off", -1}, Recognised{"/caps: off", -1},
                                         Recognised{"/caps:of", -1}, Recognised{"", -1}, Recognised{"/?", -1},
                                         Recognised{"/numlock:on", -1}));

TEST(SwitchTable, RowsNameTheWindowsVirtualKeys) {
  EXPECT_EQ(static_cast<int>(lpk::LockKey::num), 0x90);
  EXPECT_EQ(static_cast<int>(lpk::LockKey::caps), 0x14);
  EXPECT_EQ(static_cast<int>(lpk::LockKey::scroll), 0x91);
  ASSERT_EQ(std::size(lpk::switch_table), 9U);
}

TEST(SwitchLookup, ComparesArgumentFirstInRowOrderAndStopsAtTheMatch) {
  fake::reset();
  lpk::find_switch("/NUM:OFF");
  EXPECT_EQ(fake::calls(), (Calls{"lstrcmpiA(/NUM:OFF,/num:on)", "lstrcmpiA(/NUM:OFF,/num:off)"}));
}

struct Carried {
  char const *argument;
  bool toggled_before;
  Calls calls;
  bool toggled_after;
};

void PrintTo(Carried const &c, std::ostream *os) {
  *os << c.argument << (c.toggled_before ? " from on" : " from off");
}

class CarryOut : public testing::TestWithParam<Carried> {};

TEST_P(CarryOut, ReadsOnlyForOnAndOffAndTapsOnlyWhenNeeded) {
  Carried const &c = GetParam();
  fake::reset();
  lpk::Switch const *row = lpk::find_switch(c.argument);
  ASSERT_NE(row, nullptr);
  auto const vk = static_cast<unsigned char>(row->key);
  fake::set_toggled(vk, c.toggled_before);
  EXPECT_EQ(lpk::carry_out(*row), lpk::Fault::none);
  EXPECT_EQ(fake::key_calls(), c.calls);
  EXPECT_EQ(fake::toggled(vk), c.toggled_after);
}

Calls const caps_tap{"keybd_event(0x14,0,0,0)", "keybd_event(0x14,0,0x2,0)"};

INSTANTIATE_TEST_SUITE_P(
    EveryDecision, CarryOut,
    testing::Values(Carried{"/caps:on", true, {"GetKeyState(0x14)"}, true},
                    Carried{"/caps:on", false, {"GetKeyState(0x14)", caps_tap[0], caps_tap[1]}, true},
                    Carried{"/caps:off", true, {"GetKeyState(0x14)", caps_tap[0], caps_tap[1]}, false},
                    Carried{"/caps:off", false, {"GetKeyState(0x14)"}, false},
                    Carried{"/caps:change", false, caps_tap, true},
                    Carried{"/caps:change", true, caps_tap, false},
                    // NumLock gets no extended-key flag either.
                    Carried{
                        "/num:change", false, {"keybd_event(0x90,0,0,0)", "keybd_event(0x90,0,0x2,0)"}, true},
                    Carried{"/scroll:off", false, {"GetKeyState(0x91)"}, false},
                    Carried{"/scroll:on",
                            false,
                            {"GetKeyState(0x91)", "keybd_event(0x91,0,0,0)", "keybd_event(0x91,0,0x2,0)"},
                            true}),
    [](testing::TestParamInfo<Carried> const &info) {
      std::string name =
          std::string(info.param.argument + 1) + (info.param.toggled_before ? "_from_on" : "_from_off");
      name[name.find(':')] = '_';
      return name;
    });

TEST(CarryOut, AFaultStopsBeforeAnyKeyEvent) {
  fake::reset();
  fake::fail_with(fake::keyboard_gone);
  EXPECT_EQ(lpk::carry_out(lpk::switch_table[0]), fake::keyboard_gone);
  EXPECT_EQ(fake::key_calls(), (Calls{"GetKeyState(0x90)"}));
  EXPECT_EQ(lpk::carry_out(lpk::switch_table[2]), fake::keyboard_gone);
  EXPECT_EQ(fake::key_calls(), (Calls{"GetKeyState(0x90)", "keybd_event(0x90,0,0,0)"}));
}

} // namespace
