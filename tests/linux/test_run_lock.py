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


def free_uid(first):
    """A user id that no account has and that has no lock directory yet, so that no one else's lock is touched."""
    return next(uid for uid in range(first, first + 1000)
                if not os.path.lexists(f"/tmp/lpk-{uid}") and not os.path.lexists(f"/run/user/{uid}")
                and subprocess.run(["getent", "passwd", str(uid)], capture_output=True).returncode != 0)


@unittest.skipUnless(os.geteuid() == 0, "needs root to run lpk as a user of its own, with a /run/user/UID")
class LockTestCase(test_x11.XTestCase):
    """A private Xvfb, and lpk run as a user id of its own with a runtime directory /run/user/UID as logind makes
    it, so that no other lpk takes part."""

    # Each class looks for its user id in a range of its own: ctest runs them side by side.
    first_uid = 42420

    def setUp(self):
        self.uid = free_uid(self.first_uid)
        self.as_user = ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups"]
        self.runtime = f"/run/user/{self.uid}"
        self.directory = f"/tmp/lpk-{self.uid}"
        os.makedirs("/run/user", mode=0o755, exist_ok=True)
        os.mkdir(self.runtime, 0o700)
        os.chown(self.runtime, self.uid, self.uid)
        self.addCleanup(remove, self.runtime)
        self.addCleanup(remove, self.directory)
        self.lock = os.path.join(self.runtime, "lpk.lock")

    def env(self, **extra):
        env = self.x.env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        env.update(extra)
        return env

    def lpk(self, *args, env=None):
        return subprocess.run([*self.as_user, LPK, *args], env=env or self.env(), capture_output=True, timeout=60)

    def locks(self):
        state = self.x.locks()
        return {name: state[name] for name in KEYSYMS}

    def set_locks(self, want):
        for name, on in want.items():
            if self.x.locks()[name] != on:
                self.x.tap(KEYSYMS[name])
        self.assertEqual(self.locks(), want)

    def private_directory(self, mode=0o700):
        """A directory of the user's that is not its runtime directory."""
        own = tempfile.mkdtemp(prefix="lpk-own-")
        self.addCleanup(shutil.rmtree, own, True)
        os.chown(own, self.uid, self.uid)
        os.chmod(own, mode)
        return own


def remove(path):
    if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


class Overlap(LockTestCase):
    """Runs started at one moment must end as some order of the same runs one after another."""

    first_uid = 42420

    def start_together(self, switches):
        # Each run waits in a shell until the pipe closes, so that all of
        # them start lpk at once rather than one fork apart.
        read_end, write_end = os.pipe()
        runs = [subprocess.Popen([*self.as_user, "sh", "-c", 'read -r _; exec "$0" "$1"', LPK, switch],
                                 stdin=read_end,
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

    first_uid = 43420

    def make_lock_file(self):
        # The file as lpk makes it: flock(1) would make it readable by others, which lpk refuses.
        os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o600))
        os.chown(self.lock, self.uid, self.uid)

    def hold(self, seconds):
        self.make_lock_file()
        holder = subprocess.Popen(["flock", self.lock, "sleep", str(seconds)], start_new_session=True)
        self.addCleanup(holder.wait, 30)
        self.addCleanup(lambda: holder.poll() is not None or os.killpg(holder.pid, 9))
        deadline = time.monotonic() + 30
        while subprocess.run(["flock", "-n", self.lock, "true"]).returncode == 0:
            self.assertLess(time.monotonic(), deadline, "flock(1) never took the lock")
            time.sleep(0.01)
        return holder

    def assert_held_off(self, *switches, env=None):
        """The run waits out the held lock, then ends with status 2 and one line, NumLock and CapsLock still off."""
        started = time.monotonic()
        result = self.lpk(*switches, env=env)
        took = time.monotonic() - started
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (2, b"", b"lpk: /num:on: another lpk run of this user held the keyboard for 5 s: "
                                  b"run lpk again once it has ended\n"))
        self.assertGreaterEqual(took, WAIT)
        self.assertLess(took, WAIT + MARGIN)
        self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})

    def test_a_lock_held_past_the_wait_ends_the_run_with_status_2_and_no_key_touched(self):
        self.set_locks({"Num Lock": False, "Caps Lock": False})
        self.hold(WAIT + MARGIN + 30)
        self.assert_held_off("/num:on", "/caps:change")

    def test_every_run_of_the_user_meets_the_desktops_lock_whatever_its_environment(self):
        # The desktop's runs have XDG_RUNTIME_DIR=/run/user/UID; cron's, a service's or ssh's may have none,
        # and su's or sudo -E's name another directory.
        self.set_locks({"Num Lock": False, "Caps Lock": False})
        self.hold(2 * (WAIT + MARGIN) + 30)
        without = self.env()
        del without["XDG_RUNTIME_DIR"]
        for name, env in (("without XDG_RUNTIME_DIR", without),
                          ("with XDG_RUNTIME_DIR elsewhere", self.env(XDG_RUNTIME_DIR=self.private_directory()))):
            with self.subTest(name):
                self.assert_held_off("/num:on", env=env)
        self.assertFalse(os.path.lexists(self.directory), "no second lock in /tmp")

    def test_a_run_goes_on_once_the_holder_lets_go(self):
        self.set_locks({"Num Lock": False, "Caps Lock": False})
        self.make_lock_file()
        holder = os.open(self.lock, os.O_RDONLY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            run = subprocess.Popen([*self.as_user, LPK, "/caps:change"], env=self.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            self.addCleanup(run.kill)
            # lpk opens the lock file and waits: then it is the second process with the file open.
            deadline = time.monotonic() + 30
            while not any(os.path.realpath(f"/proc/{run.pid}/fd/{fd}") == self.lock
                          for fd in os.listdir(f"/proc/{run.pid}/fd")):
                self.assertIsNone(run.poll(), "lpk ended while another process held the lock")
                self.assertLess(time.monotonic(), deadline, "lpk never opened the lock file")
                time.sleep(0.01)
            time.sleep(0.5)
            self.assertIsNone(run.poll(), "lpk ended while another process held the lock")
            self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})
        finally:
            os.close(holder)
            released = time.monotonic()
        out, err = run.communicate(timeout=60)
        # Woken by the holder's close, not at the end of the wait.
        self.assertLess(time.monotonic() - released, 1)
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
                         (stat.S_IFREG, 0o600, self.uid))


def refusal(switch, text, path):
    return f"lpk: {switch}: {text.replace('%s', path)}\n".encode()


FILE_LINK = "lpk's lock file %s is a symbolic link: remove it and run lpk again"
FILE_NOT_REGULAR = "lpk's lock file %s is not a regular file: remove it and run lpk again"
FILE_FOREIGN = "lpk's lock file %s belongs to another user: remove it and run lpk again"
FILE_OPEN = "lpk's lock file %s is open to other users: remove it and run lpk again"
DIRECTORY_LINK = "lpk's lock directory %s is a symbolic link: remove it and run lpk again"
DIRECTORY_NOT_DIRECTORY = "lpk's lock directory %s is not a directory: remove it and run lpk again"
DIRECTORY_FOREIGN = "lpk's lock directory %s belongs to another user: have it removed"
DIRECTORY_OPEN = "lpk's lock directory %s is open to other users: remove it and run lpk again"


class LockFile(LockTestCase):
    """What stands where the lock file goes in /run/user/UID: refused and left as it was, no key touched."""

    first_uid = 44420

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

        def users(make):
            def plant():
                make()
                for name in os.listdir(self.runtime):
                    os.lchown(os.path.join(self.runtime, name), self.uid, self.uid)
            return plant

        cases = [
            ("a link to a file of the user", users(link_to_a_file), FILE_LINK),
            ("a link to nowhere", users(lambda: os.symlink(missing, self.lock)), FILE_LINK),
            ("a directory", users(lambda: os.mkdir(self.lock, 0o700)), FILE_NOT_REGULAR),
            ("a FIFO", users(lambda: os.mkfifo(self.lock, 0o600)), FILE_NOT_REGULAR),
            ("readable by others", users(lambda: os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o644))),
             FILE_OPEN),
            ("writable by the group",
             users(lambda: os.close(os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o620))), FILE_OPEN),
            ("another user's", foreign, FILE_FOREIGN),
        ]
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


class Fallback(LockTestCase):
    """Without a /run/user/UID of its own alone a user's lock is in /tmp/lpk-UID, which a squatter cannot take
    over; XDG_RUNTIME_DIR has no say."""

    first_uid = 45420

    def setUp(self):
        super().setUp()
        remove(self.runtime)

    def run_as_user(self, *args, runtime=None):
        env = self.env()
        del env["XDG_RUNTIME_DIR"]
        if runtime is not None:
            env["XDG_RUNTIME_DIR"] = runtime
        return self.lpk(*args, env=env)

    def test_the_lock_is_made_private_in_tmp_when_run_user_is_not_the_users_alone(self):
        own = self.private_directory()

        def directory(owner, mode):
            def plant():
                os.mkdir(self.runtime, mode)
                os.chown(self.runtime, owner, owner)
            return plant

        # (what stands at /run/user/UID, XDG_RUNTIME_DIR)
        cases = [
            ("nothing", lambda: None, None),
            ("nothing, XDG_RUNTIME_DIR a private directory of the user's", lambda: None, own),
            ("the user's directory open to others", directory(self.uid, 0o755), None),
            ("root's private directory", directory(0, 0o700), None),
            ("a link to a private directory of the user's", lambda: os.symlink(own, self.runtime), None),
        ]
        for name, plant, runtime in cases:
            with self.subTest(name):
                remove(self.runtime)
                remove(self.directory)
                plant()
                self.set_locks({"Num Lock": False, "Caps Lock": False})
                result = self.run_as_user("/num:on", runtime=runtime)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(self.locks(), {"Num Lock": True, "Caps Lock": False})
                for path, kind, mode in ((self.directory, stat.S_IFDIR, 0o700),
                                         (self.directory + "/lpk.lock", stat.S_IFREG, 0o600)):
                    status = os.lstat(path)
                    self.assertEqual((stat.S_IFMT(status.st_mode), stat.S_IMODE(status.st_mode), status.st_uid),
                                     (kind, mode, self.uid), path)
                self.assertEqual(os.listdir(own), [])
                if os.path.isdir(self.runtime) and not os.path.islink(self.runtime):
                    self.assertEqual(os.listdir(self.runtime), [])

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
                remove(self.directory)
                plant()
                self.set_locks({"Num Lock": False, "Caps Lock": False})
                result = self.run_as_user("/num:on")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, b"", refusal("/num:on", text, self.directory)))
                self.assertEqual(self.locks(), {"Num Lock": False, "Caps Lock": False})
                self.assertEqual(os.listdir(elsewhere), [])


if __name__ == "__main__":
    unittest.main()
