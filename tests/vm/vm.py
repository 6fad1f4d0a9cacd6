"""Boots Debian's kernel under QEMU (TCG) with an initramfs made here, for the end-to-end tests.

A VM runs one scenario: a shell script whose lines print "RESULT name ..."
on the serial console, then powers off."""

import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ.get("LPK_VM_CACHE", os.path.join(tempfile.gettempdir(), "lpk-vm"))


def kernel():
    """The kernel release, its image and its modules, fetched once into the cache."""
    release = subprocess.run(["sh", os.path.join(HERE, "kernel.sh"), CACHE], check=True, capture_output=True,
                             text=True, timeout=900).stdout.strip()
    root = os.path.join(CACHE, "kernel")
    return release, os.path.join(root, "boot", f"vmlinuz-{release}"), os.path.join(root, "lib", "modules", release)


def libraries(binary):
    """The shared libraries a host binary loads, as absolute paths."""
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split()
        path = parts[2] if "=>" in parts and len(parts) > 2 else parts[0]
        if path.startswith("/"):
            found.append(path)
    return found


def initramfs(out, init_script, binaries=(), files=None):
    """Writes a newc cpio: busybox, the binaries with their libraries, the files, /init."""
    stage = tempfile.mkdtemp(prefix="lpk-initramfs-")
    try:
        for folder in ("bin", "sbin", "etc", "proc", "sys", "dev", "tmp", "root", "lib/modules"):
            os.makedirs(os.path.join(stage, folder), exist_ok=True)
        # mktemp makes 0700, which would lock every other user out of /.
        os.chmod(stage, 0o755)
        os.chmod(os.path.join(stage, "tmp"), 0o1777)
        shutil.copy(shutil.which("busybox"), os.path.join(stage, "bin", "busybox"))
        applets = subprocess.run([shutil.which("busybox"), "--list"], capture_output=True, text=True).stdout.split()
        for applet in applets:
            link = os.path.join(stage, "bin", applet)
            if not os.path.exists(link):
                os.symlink("busybox", link)
        for binary in binaries:
            # In /usr/bin, where busybox's shell does not take it for an applet.
            target = os.path.join(stage, "usr", "bin", os.path.basename(binary))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(binary, target)
            for library in libraries(binary):
                target = os.path.join(stage, library.lstrip("/"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(library, target)
        for target, source in (files or {}).items():
            path = os.path.join(stage, target.lstrip("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(source, bytes):
                with open(path, "wb") as f:
                    f.write(source)
            else:
                shutil.copy(source, path)
        with open(os.path.join(stage, "init"), "w") as f:
            f.write(init_script)
        os.chmod(os.path.join(stage, "init"), 0o755)
        names = subprocess.run(["find", "."], cwd=stage, capture_output=True, check=True).stdout
        with open(out, "wb") as f:
            subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "--owner=0:0"], cwd=stage, input=names, stdout=f,
                           check=True)
    finally:
        shutil.rmtree(stage)


def boot(vmlinuz, initrd, memory=256, extra=(), timeout=600, log=None):
    """Runs the VM to its power-off and returns what it printed on the serial line,
    which also goes to the log file as it comes, for a person watching."""
    command = ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", str(memory), "-smp", "1",
               "-kernel", vmlinuz, "-initrd", initrd,
               "-append", "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=1",
               "-nographic", "-no-reboot", "-nic", "none", *extra]
    log = log or os.path.join(tempfile.gettempdir(), "lpk-vm-serial.log")
    with open(log, "wb") as out:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
    with open(log, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


def results(serial):
    """The RESULT lines: name -> the rest of the line, split at spaces."""
    found = {}
    for line in serial.splitlines():
        # The firmware's escape sequences may share the first line.
        if "RESULT " in line:
            name, _, rest = line[line.rindex("RESULT ") + len("RESULT "):].partition(" ")
            found[name] = rest.split(" ")
    return found
