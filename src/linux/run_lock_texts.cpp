// What a run tells the user when its lock could not be had: the wait, or the file or directory at fault.
#include <climits>
#include <cstdio>
#include <cstring>

#include "linux/run_lock.h"
#include "linux/texts.h"

namespace lpk::platform::run_lock {
namespace {

// The line names the wait or a path, so it is written when it happens.
char line[PATH_MAX + 256];

Fault written(char const *format, char const *place, char const *detail = nullptr) {
  static_cast<void>(std::snprintf(line, sizeof line, format, place, detail));
  return Fault{line};
}

Fault refused(Trouble const &trouble) {
  switch (trouble.problem) {
  case Problem::file_link:
    return written(translate("lpk's lock file %s is a symbolic link: remove it and run lpk again"),
                   trouble.path);
  case Problem::file_not_regular:
    return written(translate("lpk's lock file %s is not a regular file: remove it and run lpk again"),
                   trouble.path);
  case Problem::file_foreign:
    return written(translate("lpk's lock file %s belongs to another user: remove it and run lpk again"),
                   trouble.path);
  case Problem::file_open:
    return written(translate("lpk's lock file %s is open to other users: remove it and run lpk again"),
                   trouble.path);
  case Problem::directory_link:
    return written(translate("lpk's lock directory %s is a symbolic link: remove it and run lpk again"),
                   trouble.path);
  case Problem::directory_not_directory:
    return written(translate("lpk's lock directory %s is not a directory: remove it and run lpk again"),
                   trouble.path);
  case Problem::directory_foreign:
    return written(translate("lpk's lock directory %s belongs to another user: have it removed"),
                   trouble.path);
  case Problem::directory_open:
    return written(translate("lpk's lock directory %s is open to other users: remove it and run lpk again"),
                   trouble.path);
  case Problem::none:
  case Problem::cannot_open:
    break;
  }
  return written(translate("cannot use lpk's lock at %s (%s)"), trouble.path, std::strerror(trouble.error));
}

} // namespace

Fault fault(Taken taken) {
  switch (taken) {
  case Taken::yes:
    return Fault::none;
  case Taken::busy:
    static_cast<void>(std::snprintf(
        line, sizeof line,
        translate("another lpk run of this user held the keyboard for %d s: run lpk again once it has ended"),
        wait_seconds));
    return Fault{line};
  case Taken::unsafe:
  case Taken::failed:
    break;
  }
  return refused(trouble());
}

} // namespace lpk::platform::run_lock
