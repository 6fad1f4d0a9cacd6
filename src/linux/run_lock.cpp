// One lpk run of a user at a time on the keyboard: flock on a file in a directory of the user's alone.
#include "linux/run_lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "linux/clock.h"

namespace lpk::platform::run_lock {
namespace {

constexpr char file_name[] = "lpk.lock";
// Only where XDG_RUNTIME_DIR is not the user's: /tmp itself, not TMPDIR,
// so that every run of the user finds the same lock whatever its environment.
constexpr char fallback_format[] = "/tmp/lpk-%u";

int held = -1;
char path[PATH_MAX];
Trouble found{Problem::none, 0, path};

Taken refuse(Problem problem) {
  found = Trouble{problem, 0, path};
  return Taken::unsafe;
}

Taken fail(int error) {
  found = Trouble{Problem::cannot_open, error, path};
  return Taken::failed;
}

bool foreign(struct stat const &status) { return status.st_uid != geteuid(); }

bool open_to_others(struct stat const &status) { return (status.st_mode & 077) != 0; }

// XDG_RUNTIME_DIR when it is this user's alone; not so under su or sudo -E,
// where it names the caller's, and then the fallback gives root its own lock.
int open_runtime_directory() {
  char const *directory = std::getenv("XDG_RUNTIME_DIR");
  if (directory == nullptr || directory[0] != '/') {
    return -1;
  }
  int const length = std::snprintf(path, sizeof path, "%s/%s", directory, file_name);
  if (length < 0 || static_cast<unsigned>(length) >= sizeof path) {
    return -1;
  }
  // The user may name a link here; what it leads to is checked as any directory would be.
  int const descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return -1;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || foreign(status) || open_to_others(status)) {
    static_cast<void>(close(descriptor));
    return -1;
  }
  return descriptor;
}

// The user's directory under /tmp, made private on first use. /tmp is
// everyone's: a name another user took first is refused, never followed.
int open_fallback_directory(Taken *taken) {
  static_cast<void>(std::snprintf(path, sizeof path, fallback_format, static_cast<unsigned>(geteuid())));
  if (mkdir(path, 0700) != 0 && errno != EEXIST) {
    *taken = fail(errno);
    return -1;
  }
  int const descriptor = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0) {
    int const error = errno;
    Problem problem = Problem::cannot_open;
    if (lstat(path, &status) == 0) {
      if (foreign(status)) {
        problem = Problem::directory_foreign;
      } else if (S_ISLNK(status.st_mode)) {
        problem = Problem::directory_link;
      } else if (!S_ISDIR(status.st_mode)) {
        problem = Problem::directory_not_directory;
      }
    }
    *taken = problem == Problem::cannot_open ? fail(error) : refuse(problem);
    return -1;
  }
  Problem problem = Problem::none;
  if (fstat(descriptor, &status) != 0) {
    problem = Problem::cannot_open;
  } else if (foreign(status)) {
    problem = Problem::directory_foreign;
  } else if (open_to_others(status)) {
    problem = Problem::directory_open;
  }
  if (problem != Problem::none) {
    *taken = problem == Problem::cannot_open ? fail(errno) : refuse(problem);
    static_cast<void>(close(descriptor));
    return -1;
  }
  std::size_t const length = std::strlen(path);
  static_cast<void>(std::snprintf(path + length, sizeof path - length, "/%s", file_name));
  return descriptor;
}

// The lock file in the directory, opened without following a link and
// without opening what is not a regular file (a FIFO or a device someone
// left there), then checked to be the user's alone.
int open_lock_file(int directory, Taken *taken) {
  struct stat status {};
  if (fstatat(directory, file_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (foreign(status)) {
      *taken = refuse(Problem::file_foreign);
      return -1;
    }
    if (S_ISLNK(status.st_mode)) {
      *taken = refuse(Problem::file_link);
      return -1;
    }
    if (!S_ISREG(status.st_mode)) {
      *taken = refuse(Problem::file_not_regular);
      return -1;
    }
  } else if (errno != ENOENT) {
    *taken = fail(errno);
    return -1;
  }
  int const descriptor =
      openat(directory, file_name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    *taken = errno == ELOOP ? refuse(Problem::file_link) : fail(errno);
    return -1;
  }
  Problem problem = Problem::none;
  if (fstat(descriptor, &status) != 0) {
    problem = Problem::cannot_open;
  } else if (foreign(status)) {
    problem = Problem::file_foreign;
  } else if (!S_ISREG(status.st_mode)) {
    problem = Problem::file_not_regular;
  } else if (open_to_others(status)) {
    problem = Problem::file_open;
  }
  if (problem != Problem::none) {
    *taken = problem == Problem::cannot_open ? fail(errno) : refuse(problem);
    static_cast<void>(close(descriptor));
    return -1;
  }
  return descriptor;
}

void interrupt(int /*signal*/) {}

// A blocking flock wakes the moment the holder lets go; SIGALRM ends it at
// the deadline. The timer goes on ticking after the deadline's tick, in case
// that one came just before flock began to wait.
Taken wait_for(int descriptor) {
  long long const deadline = now_ms() + wait_seconds * 1000LL;
  struct sigaction action {};
  action.sa_handler = interrupt;
  static_cast<void>(sigemptyset(&action.sa_mask));
  struct sigaction previous {};
  static_cast<void>(sigaction(SIGALRM, &action, &previous));
  sigset_t alarm{};
  static_cast<void>(sigemptyset(&alarm));
  static_cast<void>(sigaddset(&alarm, SIGALRM));
  sigset_t mask{};
  static_cast<void>(sigprocmask(SIG_UNBLOCK, &alarm, &mask));
  itimerval const ticks{{0, 10000}, {wait_seconds, 0}};
  static_cast<void>(setitimer(ITIMER_REAL, &ticks, nullptr));
  Taken taken = Taken::busy;
  for (;;) {
    if (flock(descriptor, LOCK_EX) == 0) {
      taken = Taken::yes;
      break;
    }
    if (errno != EINTR) {
      taken = fail(errno);
      break;
    }
    if (now_ms() >= deadline) {
      break;
    }
  }
  itimerval const stopped{};
  static_cast<void>(setitimer(ITIMER_REAL, &stopped, nullptr));
  static_cast<void>(sigprocmask(SIG_SETMASK, &mask, nullptr));
  static_cast<void>(sigaction(SIGALRM, &previous, nullptr));
  return taken;
}

} // namespace

Taken take() {
  if (held >= 0) {
    return Taken::yes;
  }
  found = Trouble{Problem::none, 0, path};
  Taken taken = Taken::failed;
  int directory = open_runtime_directory();
  if (directory < 0) {
    directory = open_fallback_directory(&taken);
    if (directory < 0) {
      return taken;
    }
  }
  int const descriptor = open_lock_file(directory, &taken);
  static_cast<void>(close(directory));
  if (descriptor < 0) {
    return taken;
  }
  if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    taken = Taken::yes;
  } else {
    taken = errno == EWOULDBLOCK ? wait_for(descriptor) : fail(errno);
  }
  if (taken == Taken::yes) {
    held = descriptor;
  } else {
    static_cast<void>(close(descriptor));
  }
  return taken;
}

void release() {
  if (held >= 0) {
    // Closing the only descriptor of the open file lets the flock go.
    static_cast<void>(close(held));
    held = -1;
  }
}

Trouble trouble() { return found; }

} // namespace lpk::platform::run_lock
