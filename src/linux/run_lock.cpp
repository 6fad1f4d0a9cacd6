// One lpk run of a user at a time on the keyboard: flock on a file in a directory of the user's alone.
#include "linux/run_lock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/clock.h"

namespace lpk::platform::run_lock {
namespace {

constexpr char file_name[] = "lpk.lock";
// The user's runtime directory, which logind makes for a user with a session.
constexpr char run_format[] = "/run/user/%u";
// Only where that is not the user's alone: /tmp itself, not TMPDIR, so that
// every run of the user finds the same lock whatever its environment.
constexpr char fallback_format[] = "/tmp/lpk-%u";
// While another run holds the lock, flock is tried again each time the lock
// file is closed, which is how a run lets go, and at least this often.
constexpr int retry_ms = 20;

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

// /run/user/UID when it is this user's alone: a directory, not a link, of
// the user's, closed to others. It is found from the user's id, not from
// XDG_RUNTIME_DIR, so that runs from cron, a service or ssh, which lack that
// variable, and runs under su or sudo -E, where it names the caller's, all
// meet their user's one lock. Anything else there is not lpk's to judge: the
// fallback takes over.
int open_run_directory() {
  static_cast<void>(std::snprintf(path, sizeof path, run_format, static_cast<unsigned>(geteuid())));
  int const descriptor = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    return -1;
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || foreign(status) || open_to_others(status)) {
    static_cast<void>(close(descriptor));
    return -1;
  }
  std::size_t const length = std::strlen(path);
  static_cast<void>(std::snprintf(path + length, sizeof path - length, "/%s", file_name));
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

// Takes the lock as soon as the holder lets it go, for at most wait_seconds.
// flock never blocks here, so no signal or timer of the caller's is touched:
// inotify wakes the wait when a descriptor of the lock file is closed, which
// is how a run lets go. The kernel tells of the close just before it drops
// the lock, so a try right after a wake that fails is tried again within
// 1 ms; without a wake, every retry_ms.
Taken wait_for(int descriptor) {
  int closes = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (closes >= 0 && inotify_add_watch(closes, path, IN_CLOSE | IN_DONT_FOLLOW) < 0) {
    static_cast<void>(close(closes));
    closes = -1;
  }
  int error = 0;
  int pause_ms = retry_ms;
  bool const late = wait_until(
      wait_seconds * 1000LL, true,
      [descriptor, &error] {
        if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
          return true;
        }
        error = errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
        return error != 0;
      },
      [closes, &pause_ms](int left_ms) {
        pollfd ready{closes, POLLIN, 0};
        if (poll(&ready, closes >= 0 ? 1 : 0, std::min(left_ms, pause_ms)) > 0) {
          char events[4096];
          while (read(closes, events, sizeof events) > 0) {
          }
          pause_ms = 1;
        } else {
          pause_ms = retry_ms;
        }
        return false;
      });
  if (closes >= 0) {
    static_cast<void>(close(closes));
  }
  if (late) {
    return Taken::busy;
  }
  return error == 0 ? Taken::yes : fail(error);
}

} // namespace

Taken take() {
  if (held >= 0) {
    return Taken::yes;
  }
  found = Trouble{Problem::none, 0, path};
  Taken taken = Taken::failed;
  int directory = open_run_directory();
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
