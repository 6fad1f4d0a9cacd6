// Snapshots of the keyboards' lock LEDs: what they show, and whether one shows otherwise than it should.
#include "linux/uinput_leds.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "linux/uinput_device.h"

namespace lpk::platform::uinput_leds {
namespace {

using uinput_device::Led;

// The most LEDs a snapshot holds: 32 keyboards' three.
constexpr std::size_t most_leds = 96;

// The lock LEDs of the seat's keyboards at one moment.
struct Snapshot {
  Led leds[most_leds];
  std::size_t count;
};

// lpk's seat: the session's, and for a run outside any session (cron, ssh,
// a service) seat0, the seat of every device udev assigns to none, lpk's
// virtual keyboard among them.
char const *own_seat() {
  char const *seat = std::getenv("XDG_SEAT");
  return seat != nullptr && *seat != '\0' ? seat : "seat0";
}

bool on_seat(unsigned input, char const *seat) {
  char assigned[256];
  return std::strcmp(uinput_device::keyboard_seat(input, assigned, sizeof assigned) ? assigned : "seat0",
                     seat) == 0;
}

// Only the keyboards of lpk's seat: another seat's compositor writes its
// own state to them, which is not the state lpk's taps change.
void take(Snapshot *snapshot) {
  Led every[most_leds];
  std::size_t const count = uinput_device::leds_in_sysfs(every, std::size(every));
  char const *seat = own_seat();
  snapshot->count = 0;
  bool kept[most_leds];
  for (std::size_t i = 0; i < count; ++i) {
    // A keyboard's LEDs share its seat: each keyboard is asked once.
    std::size_t same = 0;
    while (same < i && every[same].input != every[i].input) {
      ++same;
    }
    kept[i] = same < i ? kept[same] : on_seat(every[i].input, seat);
    if (kept[i]) {
      snapshot->leds[snapshot->count++] = every[i];
    }
  }
}

} // namespace

void shown(unsigned *lit_leds, unsigned *declared_leds) {
  Snapshot now{};
  take(&now);
  *lit_leds = 0;
  *declared_leds = 0;
  for (std::size_t i = 0; i < now.count; ++i) {
    *lit_leds |= now.leds[i].on ? bit(now.leds[i].code) : 0U;
    *declared_leds |= bit(now.leds[i].code);
  }
}

bool any_shows_otherwise(unsigned state, unsigned which) {
  Snapshot now{};
  take(&now);
  for (std::size_t i = 0; i < now.count; ++i) {
    Led const &led = now.leds[i];
    if ((which & bit(led.code)) != 0 && led.on != lit(state, led.code)) {
      return true;
    }
  }
  return false;
}

} // namespace lpk::platform::uinput_leds
