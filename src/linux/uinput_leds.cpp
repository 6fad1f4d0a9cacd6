// Snapshots of the keyboards' lock LEDs: what they show, and whether one shows otherwise than it should.
#include "linux/uinput_leds.h"

#include <cstddef>
#include <iterator>

#include "linux/uinput_device.h"

namespace lpk::platform::uinput_leds {
namespace {

using uinput_device::Led;

// The lock LEDs of every keyboard at one moment.
struct Snapshot {
  Led leds[96];
  std::size_t count;
};

void take(Snapshot *snapshot) {
  snapshot->count = uinput_device::leds_in_sysfs(snapshot->leds, std::size(snapshot->leds));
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
