// The run lock's own cost, for the benchmark: take() and release() uncontended, many times over.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "linux/run_lock.h"

namespace run_lock = lpk::platform::run_lock;

namespace {

long long now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

// bench_run_lock_cost [ITERATIONS]: prints the mean microseconds of one take() and release().
int main(int argc, char **argv) {
  long const iterations = argc > 1 ? std::atol(argv[1]) : 10000;
  long long const start = now_ns();
  for (long i = 0; i < iterations; ++i) {
    if (run_lock::take() != run_lock::Taken::yes) {
      std::fprintf(stderr, "take() failed at %s\n", run_lock::trouble().path);
      return 2;
    }
    run_lock::release();
  }
  std::printf("%.2f\n", static_cast<double>(now_ns() - start) / 1000.0 / static_cast<double>(iterations));
  return 0;
}
