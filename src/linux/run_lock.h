// One lpk run of a user at a time on the keyboard: a lock on a file of the user's own.
#pragma once

#include "platform.h"

namespace lpk::platform::run_lock {

enum class Taken : unsigned char {
  yes,    // held until release() or the process ends
  busy,   // another run held it for the whole wait
  unsafe, // the lock's file or directory is not the user's own alone; see trouble()
  failed, // the lock's file could not be made or locked; see trouble()
};

// How long take() waits for another run to let the lock go.
inline constexpr int wait_seconds = 5;

// Takes the lock of this effective user, waiting up to wait_seconds while
// another process holds it. The lock is found from the user's id alone, never
// from the environment: /run/user/UID where that is the user's alone, else
// /tmp/lpk-UID.
Taken take();

// Lets the lock go if this process holds it; otherwise does nothing.
void release();

enum class Problem : unsigned char {
  none,
  file_link,        // the lock file is a symbolic link
  file_not_regular, // the lock file is a directory, a FIFO, a device...
  file_foreign,     // the lock file belongs to another user
  file_open,        // the lock file grants access to its group or others
  directory_link,
  directory_not_directory,
  directory_foreign, // another user took the name of this user's directory under /tmp
  directory_open,
  cannot_open, // the system refused, for the reason in error
};

struct Trouble {
  Problem problem;
  int error;        // errno for Problem::cannot_open
  char const *path; // the file or directory the problem is with
};

// What the last take() that answered unsafe or failed found, and where.
Trouble trouble();

// The line a run gets for a lock not taken, in the user's language, naming
// the wait or the file or directory at fault; none for Taken::yes.
Fault fault(Taken taken);

} // namespace lpk::platform::run_lock
