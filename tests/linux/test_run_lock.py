"""lpk runs of one user started together on a private Xvfb, and the safety of the lock that keeps them apart."""

import fcntl
import itertools
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import test_x11
from linux_texts import LPK

# Trials of each set of runs; two /num:on collide the least often without
# the lock (about one trial in twenty here), so they get more.
TRIALS = {"/num:on": 120, "/num:change": 40}
# How long lpk waits for another run (run_lock::wait_seconds), and what a
# loaded machine may add to it.
WAIT = 5
MARGIN = 3
KEYSYMS = {"Num Lock": "Num_Lock", "Caps Lock": "Caps_Lock"}


def after(state, switch):
    """The locks after one run of one switch, as {"Num Lock": bool, "Caps Lock": bool}."""
    key, action = switch[1:].split(":")
    name = {"num": "Num Lock", "caps": "Caps Lock"}[key]
    state = dict(state)
    state[name] = {"on": True, "off": False, "change": not state[name]}[action]
    return state


def serial_outcomes(start, switches):
    """Every end state the runs can reach one after another, in any order."""
    outcomes = set()
    for order in itertools.permutations(switches):
        state = start
        for switch in order:
            state = after(state, switch)
        outcomes.add(tuple(sorted(state.items())))
    return outcomes


class LockTestCase(test_x11.XTestCase):
    """A private Xvfb, and a private XDG_RUNTIME_DIR so that no other lpk of this user takes part."""

    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="lpk-runtime-")
        self.addCleanup(shutil.rmtree, self.runtime, True)
        self.lock = os.path.join(self.runtime, "lpk.lock")

    def env(self, **extra):
        env = self.x.env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        env.update(extra)
        return env

    def lpk(self, *args, env=None, prefix=()):
        return subprocess.run([*prefix, LPK, *args], env=env or self.env(), capture_output=True, timeout=60)

    def locks(self):
        state = self.x.locks()
        return {name: state[name] for name in KEYSYMS}

    def set_locks(self, want):
        for name, on in want.items():
            if self.x.locks()[name] != on:
                self.x.tap(KEYSYMS[name])
        self.assertEqual(self.locks(), want)


class Overlap(LockTestCase):
    """Runs started at one moment must end as some order of the same runs one after another."""

    def start_together(self, switches):
        # Each run waits in a shell until the pipe closes, so that all of
        # them start lpk at once rather than one fork apart.
        read_end, write_end = os.pipe()
        runs = [subprocess.Popen(["sh", "-c", 'read -r _; exec "$0" "$1"', LPK, switch], stdin=read_end,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env())
                for switch in switches]
        os.close(read_end)
        os.close(write_end)
        results = []
        for run in runs:
            out, err = run.communicate(timeout=60)
            results.append((run.returncode, out, err))
        return results

    def test_runs_started_together_end_as_some_serial_order(self):
        start = {"Num Lock": False, "Caps Lock": False}
        for switches in (["/num:on"] * 2, ["/num:change"] * 3,
                         ["/num:change", "/caps:change", "/num:change", "/caps:change"]):
            with self.subTest(switches=switches):
                allowed = serial_outcomes(start, switches)
                wrong = []
                for trial in range(TRIALS[switches[0]]):
                    self.set_locks(start)
                    results = self.start_together(switches)
                    self.assertEqual(results, [(0, b"", b"")] * len(switches), f"trial {trial}")
                    end = tuple(sorted(self.locks().items()))
                    if end not in allowed:
                        wrong.append((trial, dict(end)))
                self.assertEqual(wrong, [], f"allowed: {[dict(a) for a in allowed]}")


class Held(LockTestCase):
    """Another process holding the lock, as flock(1) does."""

    def hold(self, seconds):
        # The file as lpk makes it: flock(1) would make it readable by others, which lpk refuses.
        os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o600))
        holder = subprocess.Popen(["flock", self.lock, "sleep", str(seconds)], start_new_session=True)
        self.addCleanup(holder.wait, 30)
        self.addCleanup(lambda: holder.poll() is not None or os.killpg(holder.pid, 9))
        deadline = time.monotonic() + 30
        while subprocess.run(["flock", "-n", self.lock, "true"]).returncode == 0:
            self.assertLess(time.monotonic(), deadline, "flock(1) never took the lock")
            time.sleep(0.01)
        return holder

    def test_a_lock_held_past_the_wait_ends_the_run_with_status_2_and_no_key_touched(self):
        self.set_locks({"Num Lock": False, "Caps Lock": False})
        self.hold(WAIT + MARGIN + 30)
        started = time.monotonic()
        result = self.lpk("/num:on", "/caps:change")
        took = time.monotonic() - started
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (2, b"", b"lpk: /num:on: another lpk run of this user held the keyboard for 5 s: "
                                  b"run lpk again once it has ended\n"))
        self.assertGreaterEqual(took, WAIT)
        self.assertLess(took, WAIT + MARGIN)
        self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})

    def test_a_run_goes_on_once_the_holder_lets_go(self):
        self.set_locks({"Num Lock": False, "Caps Lock": False})
        holder = os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o600)
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            run = subprocess.Popen([LPK, "/caps:change"], env=self.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            self.addCleanup(run.kill)
            # The kernel lists a process blocked on a lock with "->" in /proc/locks.
            inode = f":{os.fstat(holder).st_ino} "
            deadline = time.monotonic() + 30
            while not any(line.split()[1] == "->" and line.split()[5] == str(run.pid) and inode in line
                          for line in open("/proc/locks")):
                self.assertIsNone(run.poll(), "lpk ended while another process held the lock")
                self.assertLess(time.monotonic(), deadline, "lpk never waited for the lock")
                time.sleep(0.01)
            self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})
        finally:
            os.close(holder)
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": True})

    def test_usage_version_and_unknown_switches_take_no_lock(self):
        self.hold(WAIT + MARGIN + 30)
        for args, status in (((), 0), (("/?",), 0), (("--help",), 0), (("-h",), 0), (("--version",), 0),
                             (("bad", "/num=on"), 1)):
            with self.subTest(args=args):
                started = time.monotonic()
                self.assertEqual(self.lpk(*args).returncode, status)
                self.assertLess(time.monotonic() - started, WAIT)

    def test_no_lock_file_without_a_key_operation(self):
        for args in ((), ("/?",), ("--help",), ("--version",), ("bad",)):
            self.lpk(*args)
        self.assertEqual(os.listdir(self.runtime), [])
        self.assertEqual(self.lpk("/caps:change", "/caps:change").returncode, 0)
        status = os.lstat(self.lock)
        self.assertEqual((stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode), status.st_uid),
                         (stat.S_IFREG, 0o600, os.geteuid()))


def refusal(switch, text, path):
    return f"lpk: {switch}: {text.replace('%s', path)}\n".encode()


FILE_LINK = "lpk's lock file %s is a symbolic link: remove it and run lpk again"
FILE_NOT_REGULAR = "lpk's lock file %s is not a regular file: remove it and run lpk again"
FILE_FOREIGN = "lpk's lock file %s belongs to another user: remove it and run lpk again"
FILE_OPEN = "lpk's lock file %s is open to other users: remove it and run lpk again"
DIRECTORY_LINK = "lpk's lock directory %s is a symbolic link: remove it and run lpk again"
DIRECTORY_NOT_DIRECTORY = "lpk's lock directory %s is not a directory: remove it and run lpk again"
DIRECTORY_FOREIGN = ("lpk's lock directory %s belongs to another user: have it removed, or set XDG_RUNTIME_DIR "
                     "to a directory of your own")
DIRECTORY_OPEN = "lpk's lock directory %s is open to other users: remove it and run lpk again"


class LockFile(LockTestCase):
    """What stands where the lock file goes in XDG_RUNTIME_DIR: refused and left as it was, no key touched."""

    def test_anything_but_a_private_regular_file_of_the_user_is_refused(self):
        target = os.path.join(self.runtime, "target")
        missing = os.path.join(self.runtime, "missing")

        def link_to_a_file():
            with open(target, "w") as f:
                f.write("kept\n")
            os.chmod(target, 0o600)
            os.symlink(target, self.lock)

        def foreign():
            os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o600))
            os.chown(self.lock, 65534, 65534)

        cases = [
            ("a link to a file of the user", link_to_a_file, FILE_LINK),
            ("a link to nowhere", lambda: os.symlink(missing, self.lock), FILE_LINK),
            ("a directory", lambda: os.mkdir(self.lock, 0o700), FILE_NOT_REGULAR),
            ("a FIFO", lambda: os.mkfifo(self.lock, 0o600), FILE_NOT_REGULAR),
            ("readable by others", lambda: os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o644)),
             FILE_OPEN),
            ("writable by the group", lambda: os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o620)),
             FILE_OPEN),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's", foreign, FILE_FOREIGN))
        for name, plant, text in cases:
            with self.subTest(name):
                umask = os.umask(0)
                try:
                    plant()
                finally:
                    os.umask(umask)
                before = self.snapshot()
                self.set_locks({"Num Lock": False, "Caps Lock": False})
                result = self.lpk("/caps:change")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, b"", refusal("/caps:change", text, self.lock)))
                self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})
                self.assertEqual(self.snapshot(), before)
                self.assertFalse(os.path.exists(missing))
                self.clear()

    def snapshot(self):
        """Every name in the runtime directory with its type, mode, owner and content."""
        found = {}
        for name in sorted(os.listdir(self.runtime)):
            path = os.path.join(self.runtime, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            found[name] = (status.st_mode, status.st_uid, status.st_size, status.st_mtime_ns, content)
        return found

    def clear(self):
        for name in os.listdir(self.runtime):
            path = os.path.join(self.runtime, name)
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            else:
                os.unlink(path)


@unittest.skipUnless(os.geteuid() == 0, "needs root to run lpk as a user of its own and to plant files as others")
class Fallback(LockTestCase):
    """Without a runtime directory of its own a user's lock is in /tmp/lpk-UID, which a squatter cannot take over.

    lpk runs as a user id that no account has, so that no one else's lock in /tmp is touched."""

    def setUp(self):
        super().setUp()
        self.uid = next(uid for uid in range(42420, 43420)
                        if not os.path.lexists(f"/tmp/lpk-{uid}") and subprocess.run(
                            ["getent", "passwd", str(uid)], capture_output=True).returncode != 0)
        self.directory = f"/tmp/lpk-{self.uid}"
        self.addCleanup(self.remove_directory)
        self.as_user = ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups"]

    def remove_directory(self):
        if os.path.islink(self.directory) or not os.path.isdir(self.directory):
            if os.path.lexists(self.directory):
                os.unlink(self.directory)
        else:
            shutil.rmtree(self.directory)

    def run_as_user(self, *args, runtime=None):
        env = self.env()
        del env["XDG_RUNTIME_DIR"]
        if runtime is not None:
            env["XDG_RUNTIME_DIR"] = runtime
        return self.lpk(*args, env=env, prefix=self.as_user)

    def test_the_lock_is_made_private_in_tmp_when_the_runtime_directory_is_not_the_users(self):
        own = tempfile.mkdtemp(prefix="lpk-own-")
        self.addCleanup(shutil.rmtree, own, True)
        os.chown(own, self.uid, self.uid)
        os.chmod(own, 0o755)
        # Unset, relative, root's (as under su), and the user's own but open to others.
        for runtime in (None, "relative", self.runtime, own):
            with self.subTest(runtime=runtime):
                self.remove_directory()
                self.set_locks({"Num Lock": False, "Caps Lock": False})
                result = self.run_as_user("/num:on", runtime=runtime)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.locks(), {"Num Lock": True, "Caps Lock": False})
                for path, kind, mode in ((self.directory, stat.S_IFDIR, 0o700),
                                         (self.directory + "/lpk.lock", stat.S_IFREG, 0o600)):
                    status = os.lstat(path)
                    self.assertEqual((stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode), status.st_uid),
                                     (kind, mode, self.uid), path)
                self.assertEqual(os.listdir(self.runtime), [])
                self.assertEqual(os.listdir(own), [])

    def test_a_name_taken_in_tmp_is_refused_never_followed(self):
        elsewhere = tempfile.mkdtemp(prefix="lpk-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        os.chown(elsewhere, self.uid, self.uid)
        os.chmod(elsewhere, 0o700)

        def user_owned(make):
            def plant():
                make()
                os.lchown(self.directory, self.uid, self.uid)
            return plant

        cases = [
            ("another user's directory", lambda: os.mkdir(self.directory, 0o700), DIRECTORY_FOREIGN),
            ("another user's link to the user's directory", lambda: os.symlink(elsewhere, self.directory),
             DIRECTORY_FOREIGN),
            ("another user's file", lambda: open(self.directory, "w").close(), DIRECTORY_FOREIGN),
            ("the user's link to the user's directory", user_owned(lambda: os.symlink(elsewhere, self.directory)),
             DIRECTORY_LINK),
            ("the user's file", user_owned(lambda: open(self.directory, "w").close()), DIRECTORY_NOT_DIRECTORY),
            ("the user's directory open to others", user_owned(lambda: os.mkdir(self.directory, 0o755)),
             DIRECTORY_OPEN),
        ]
        for name, plant, text in cases:
            with self.subTest(name):
                self.remove_directory()
                plant()
                self.set_locks({"Num Lock": False, "Caps Lock": False})
                result = self.run_as_user("/num:on")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, b"", refusal("/num:on", text, self.directory)))
                self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})
                self.assertEqual(os.listdir(elsewhere), [])


if __name__ == "__main__":
    unittest.main()
