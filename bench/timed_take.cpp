// lpk with its wait for the run lock written down, for the benchmark. Linked
// with --wrap for run_lock::take(): each run appends the microseconds it
// spent in take() as one line to the file named by LPK_BENCH_WAITS.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "linux/run_lock.h"

using lpk::platform::run_lock::Taken;

namespace {

long long now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

// The linker's names for the real lpk::platform::run_lock::take() and for this one in its place.
extern "C" Taken __real__ZN3lpk8platform8run_lock4takeEv();
extern "C" Taken __wrap__ZN3lpk8platform8run_lock4takeEv() {
  long long const start = now_us();
  Taken const taken = __real__ZN3lpk8platform8run_lock4takeEv();
  long long const waited = now_us() - start;
  char const *name = std::getenv("LPK_BENCH_WAITS");
  if (name != nullptr) {
    char line[32];
    int const length = std::snprintf(line, sizeof line, "%lld\n", waited);
    // One write with O_APPEND: the lines of runs ending together do not mix.
    int const file = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0) {
      static_cast<void>(write(file, line, static_cast<std::size_t>(length)));
      static_cast<void>(close(file));
    }
  }
  return taken;
}
