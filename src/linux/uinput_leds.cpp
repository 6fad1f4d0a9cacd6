// Snapshots of the keyboards' lock LEDs: what they show, and whether one shows otherwise than it should.
#include "linux/uinput_leds.h"

#include <iterator>

namespace lpk::platform::uinput_leds {
void take(Snapshot *snapshot) {
  snapshot->count = uinput_device::leds_in_sysfs(snapshot->leds, std::size(snapshot->leds));
}

unsigned lit_leds(Snapshot const &snapshot) {
  unsigned leds = 0;
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    leds |= snapshot.leds[i].on ? bit(snapshot.leds[i].code) : 0U;
  }
  return leds;
}

unsigned declared_leds(Snapshot const &snapshot) {
  unsigned leds = 0;
  for (std::size_t i = 0; i < snapshot.count; ++i) {
    leds |= bit(snapshot.leds[i].code);
  }
  return leds;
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
