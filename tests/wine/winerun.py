"""Runs the real lpk.exe under Wine for the end-to-end tests."""

import os
import re
import socket
import subprocess
import time

LPK_EXE = os.environ["LPK_EXE"]
SPAWN_EXE = os.environ.get("SPAWN_EXE", "")

UNKNOWN = "不明なスイッチ - ".encode("cp932")

# The usage text as a user reads it; the command must write exactly this in
# code page 932 with CRLF line ends and one more empty line.
USAGE_LINES = [
    "書式：lpk {[/num:<on|off|change>][/caps:<on|off|change>][/scroll:<on|off|change>]}",
    "",
    "NumLock, CapsLock, ScrollLock の各キーのON/OFFを切り替えます。",
    "",
    "lpk /num:on … NumLockキーをONにします。 ",
    "lpk /num:off … NumLockキーをOFFにします。 ",
    "lpk /num:change … NumLockキーの状態を変更します。（ON→OFF または OFF→ON） ",
    "lpk /caps:on … CapsLockキーをONにします。 ",
    "lpk /caps:off … CapsLockキーをOFFにします。 ",
    "lpk /caps:change … CapsLockキーの状態を変更します。（ON→OFF または OFF→ON） ",
    "lpk /scroll:on … ScrollLockキーをONにします。 ",
    "lpk /scroll:off … ScrollLockキーをOFFにします。 ",
    "lpk /scroll:change … ScrollLockキーの状態を変更します。（ON→OFF または OFF→ON） ",
    "上記オプション群は並べて指定できます。例えば、",
    "",
    "lpk /num:on /caps:off … NumLockキーをONにし、CapsLockキーをOFFにします。 ",
    "lpk /num:change /caps:off /scroll:off … NumLockキーを変更し、CapsLockキーをOFFにし、ScrollLockキーもOFFにします。 ",
    "このコマンドはキー押下のシミュレートを行うのみです。結果が成功したか、失敗したかの検知は行えません。",
]
USAGE_BYTES = "".join(line + "\r\n" for line in USAGE_LINES + [""]).encode("cp932")


def message(argument: bytes) -> bytes:
    return UNKNOWN + argument.replace(b"\n", b"\r\n") + b"\r\n"


_server = None


def start_wineserver():
    """Starts the prefix's wineserver once, apart from any test's pipes.

    A server started by a test's own wine would inherit that test's stdout
    and stderr and hold them open for seconds after lpk.exe has exited. This
    one runs in the foreground of its own session and leaves 30 seconds
    after its last client."""
    global _server
    if _server is not None:
        return
    prefix = os.environ["WINEPREFIX"]
    os.makedirs(prefix, exist_ok=True)
    _server = subprocess.Popen(["wineserver", "--foreground", "--persistent=30"], env=wine_env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    # Wait for its socket, so that the first wine does not start a server of its own.
    deadline = time.monotonic() + 30
    while not server_socket(prefix) and _server.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    # The first program of a session starts the session's own (services,
    # explorer), which inherit its standard handles and keep them open for
    # as long as they run: a test's pipes would then not close until they
    # end, some 30 seconds on. So the session starts here, on /dev/null.
    subprocess.run(["wine", "wineboot"], env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)


def server_socket(prefix):
    """True when a server listens on the prefix's socket. Upstream Wine keeps
    it in /tmp/.wine-UID; Debian's Wine in a directory of its own under /tmp,
    whose name it writes to the prefix's file "wineserver". A server that
    ended leaves its socket file behind, so only a connection tells."""
    info = os.stat(prefix)
    name = f"server-{info.st_dev:x}-{info.st_ino:x}/socket"
    folders = [f"/tmp/.wine-{os.getuid()}"]
    try:
        with open(os.path.join(prefix, "wineserver"), encoding="ascii") as f:
            folders.append(os.path.join("/tmp", f.read().strip()))
    except OSError:
        pass
    for folder in folders:
        with socket.socket(socket.AF_UNIX) as probe:
            try:
                probe.connect(os.path.join(folder, name))
                return True
            except OSError:
                pass
    return False


def wine_env(lang="C.UTF-8", debug="-all"):
    env = dict(os.environ)
    # Wine takes its ANSI code page from the locale: ja_JP gives 932.
    env.pop("LC_ALL", None)
    env.pop("LC_CTYPE", None)
    env["LANG"] = lang
    env["WINEDEBUG"] = debug
    env.pop("DISPLAY", None)
    return env


def run(args, lang="C.UTF-8", debug="-all", **kwargs):
    """Runs lpk.exe with Unix arguments, which Wine quotes into a command line."""
    start_wineserver()
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    # Ten thousand messages through Wine take a minute when the machine is busy.
    return subprocess.run(["wine", LPK_EXE, *args], env=wine_env(lang, debug), timeout=400, **kwargs)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_raw(command_line: bytes, lang="C.UTF-8", debug="-all", no_handles=False):
    """Starts lpk.exe through CreateProcessA with exactly this command line."""
    return spawn(LPK_EXE, command_line, lang, debug, no_handles)


def spawn(exe, command_line: bytes, lang="C.UTF-8", debug="-all", no_handles=False):
    """Starts a Windows program through CreateProcessA with exactly this command line."""
    start_wineserver()
    return subprocess.run(
        ["wine", SPAWN_EXE, windows_path(exe), *(["--no-handles"] if no_handles else [])],
        input=command_line,
        env=wine_env(lang, debug),
        capture_output=True,
        timeout=120,
    )


_CALL = re.compile(r"^[0-9a-f]+:Call user32\.(GetKeyState|keybd_event)\(([0-9a-f,]*)\)", re.I)
_RET = re.compile(r"^[0-9a-f]+:Ret  user32\.GetKeyState\(\) retval=([0-9a-f]+)", re.I)


def key_calls(relay_trace: str):
    """The GetKeyState and keybd_event calls in a relay trace, each as
    (name, arguments as ints, GetKeyState's return value or None)."""
    calls = []
    for line in relay_trace.splitlines():
        call = _CALL.match(line)
        if call:
            args = [int(a, 16) for a in call.group(2).split(",")]
            calls.append([call.group(1), args, None])
            continue
        ret = _RET.match(line)
        if ret and calls and calls[-1][0] == "GetKeyState":
            calls[-1][2] = int(ret.group(1), 16)
    return calls
