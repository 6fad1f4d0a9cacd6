"""lpk.exe's own command-line splitting against the C runtime's, under Wine."""

import os
import random
import unittest

from winerun import UNKNOWN, run_raw, spawn

PRINT_ARGV_EXE = os.environ["PRINT_ARGV_EXE"]

# Pieces that exercise every rule: blanks, quotes, backslash runs, and code
# page 932 characters whose trail byte is 0x5C (ソ, 表) or not (あ).
PIECES = [b"a", b"b", b" ", b"\t", b'"', b'""', b"\\", b"\\\\", b"\\\\\\", b"\x83\x5c", b"\x95\x5c", b"\x82\xa0", b"/num"]


def random_lines(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        yield b"x " + b"".join(rng.choice(PIECES) for _ in range(rng.randint(1, 12)))


def runtime_arguments(line):
    result = spawn(PRINT_ARGV_EXE, line, "ja_JP.UTF-8")
    assert result.returncode == 0, result
    lines = result.stdout.decode().split("\r\n")
    assert lines[-1] == "", result
    return [bytes.fromhex(h) for h in lines[:-1]]


def lpk_arguments(line):
    """The arguments lpk.exe named as unknown, and how the run ended (kept to tell a fault)."""
    result = run_raw(line, lang="ja_JP.UTF-8")
    # Each message ends at its line end (the lines hold no line feed); under
    # load Wine's own loader may print a complaint of its own after the last.
    return [message[: message.index(b"\r\n")] for message in result.stderr.split(UNKNOWN)[1:]], result


class AgainstTheRuntime(unittest.TestCase):
    def test_random_lines_split_alike(self):
        count = int(os.environ.get("LPK_SPLIT_LINES", "200"))
        seed = int(os.environ.get("LPK_SPLIT_SEED", "932"))
        disagreements = []
        for line in random_lines(count, seed):
            (ours, run), theirs = lpk_arguments(line), runtime_arguments(line)
            # Wine's msvcrt drops empty arguments ("" alone, or a quote
            # opened at the end), which the C runtime's rules keep and lpk
            # keeps (RawCommandLines checks that); the rest must agree.
            if b"" not in theirs:
                ours = [a for a in ours if a != b""]
            if ours != theirs:
                disagreements.append((line, ours, theirs, run.returncode, run.stderr[-300:]))
        self.assertEqual(disagreements, [], f"{len(disagreements)} of {count} lines (seed {seed}) split differently")


if __name__ == "__main__":
    unittest.main()
