"""Boots a Debian release's kernel under QEMU (TCG) with an initramfs made here, for the end-to-end tests.

A VM runs one scenario: a shell script whose lines print "RESULT name ..."
on the serial console, then powers off.

LPK_VM_RELEASE names the Debian release whose kernel and roots the VMs boot
(bookworm, trixie, ...; by default the machine's own). What is built for
them is kept in LPK_VM_CACHE, one folder for each release, which suites,
benchmarks and people share:
  RELEASE/apt/             the release's private apt state (kernel.sh)
  RELEASE/kernel/          its kernel, unpacked (kernel.sh says what is there)
  RELEASE/NAME-root.img    a root image: wayland (wayland_root.sh), kde and
                           gnome (desktop_root.sh); NAME-root.log is its build's output
  RELEASE/*.lock           one builder at a time for each of these
  RELEASE/*-serial.log     the serial console of a suite's last VM"""

import lzma
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def machine_release():
    """The release name of the machine's own Debian."""
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "VERSION_CODENAME":
                return value.strip('"')
    raise RuntimeError("/etc/os-release names no release")


RELEASE = os.environ.get("LPK_VM_RELEASE") or machine_release()
CACHE = os.path.join(os.environ.get("LPK_VM_CACHE", os.path.join(tempfile.gettempdir(), "lpk-vm")), RELEASE)


def kernel():
    """The kernel release, the image QEMU boots (the uncompressed one where
    kernel.sh made it) and the modules' folder, fetched once into the cache."""
    release = subprocess.run(["sh", os.path.join(HERE, "kernel.sh"), RELEASE, CACHE], check=True,
                             capture_output=True, text=True, timeout=900).stdout.strip()
    root = os.path.join(CACHE, "kernel")
    image = os.path.join(root, "boot", f"vmlinux-{release}")
    if not os.path.exists(image):
        image = os.path.join(root, "boot", f"vmlinuz-{release}")
    return release, image, os.path.join(root, "lib", "modules", release)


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


def boot(vmlinuz, initrd, memory=256, extra=(), timeout=600, log=None, cpus=1, append=""):
    """Runs the VM to its power-off and returns what it printed on the serial line,
    which also goes to the log file as it comes, for a person watching."""
    command = ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", str(memory), "-smp", str(cpus),
               "-kernel", vmlinuz, "-initrd", initrd,
               "-append", f"console=ttyS0 rdinit=/init panic=-1 quiet loglevel=1 {append}".strip(),
               "-nographic", "-no-reboot", "-nic", "none", *extra]
    log = log or os.path.join(tempfile.gettempdir(), "lpk-vm-serial.log")
    with open(log, "wb") as out:
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=timeout)
    with open(log, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n")


# What a root image needs loaded before its own init: its disk and file
# system, the GPU the compositors draw on, evdev for them and uinput for lpk.
MODULES = ["virtio_pci", "virtio_blk", "ext4", "virtio_gpu", "evdev", "uinput"]

# Loads the modules staged_modules put in the initramfs, in their order.
LOAD_MODULES = 'while read -r module; do insmod "/modules/$module"; done < /modules/order'

# Mounts the root image, puts the test's files into it and hands over to its
# program. What lands in /run goes on a tmpfs that the root's own init keeps;
# the rest goes into the disk's snapshot, which QEMU drops at power-off.
ROOT_INIT = r"""#!/bin/sh
export PATH=/bin:/sbin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
%s
i=0
while [ ! -b /dev/vda ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
mkdir -p /newroot
mount -t ext4 /dev/vda /newroot
mount -t tmpfs -o mode=0755 run /newroot/run
cp -a /files/. /newroot/
umount /proc /sys
mount --move /dev /newroot/dev
exec switch_root /newroot %s
"""


def modules(names):
    """The modules to load for these, dependencies first, as busybox's insmod
    takes them (uncompressed): [(file name, path or bytes)]. Built-in ones are
    left out."""
    release, _, _ = kernel()
    order = []
    for module in names:
        out = subprocess.run(["modprobe", "-d", os.path.join(CACHE, "kernel"), "-S", release, "--show-depends", module],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            kind, path = line.split()[:2]
            if kind == "insmod" and path not in order:
                order.append(path)
    found = []
    for path in order:
        name = os.path.basename(path)
        if name.endswith(".ko.xz"):
            with lzma.open(path) as f:
                found.append((name[:-len(".xz")], f.read()))
        elif name.endswith(".ko.zst"):
            found.append((name[:-len(".zst")],
                          subprocess.run(["zstd", "-dcq", path], capture_output=True, check=True).stdout))
        else:
            found.append((name, path))
    return found


def staged_modules(names):
    """The initramfs's files that hold these modules and their order, for LOAD_MODULES."""
    found = modules(names)
    files = {f"/modules/{name}": source for name, source in found}
    files["/modules/order"] = "".join(name + "\n" for name, _ in found).encode()
    return files


def boot_root(image, program, files, log, module_names, memory=1024, cpus=1, append="", timeout=3000, devices=()):
    """Boots the kernel into the root image (a snapshot: nothing is written back)
    with the modules loaded and the files (path in the root: path or bytes) in
    place, and runs program there as PID 1; devices are QEMU's options for more
    hardware. Returns the serial output."""
    _, vmlinuz, _ = kernel()
    work = tempfile.mkdtemp(prefix="lpk-root-vm-")
    try:
        staged = {"/files/" + path.lstrip("/"): source for path, source in files.items()}
        staged.update(staged_modules(module_names))
        initrd = os.path.join(work, "initrd.cpio")
        initramfs(initrd, ROOT_INIT % (LOAD_MODULES, program), files=staged)
        return boot(vmlinuz, initrd, memory=memory, timeout=timeout, log=log, cpus=cpus, append=append, extra=[
            "-vga", "virtio", "-drive", f"file={image},format=raw,if=virtio,snapshot=on", *devices])
    finally:
        shutil.rmtree(work)


def results(serial):
    """The RESULT lines: name -> the rest of the line, split at spaces."""
    found = {}
    for line in serial.splitlines():
        # The firmware's escape sequences may share the first line.
        if "RESULT " in line:
            name, _, rest = line[line.rindex("RESULT ") + len("RESULT "):].partition(" ")
            found[name] = rest.split(" ")
    return found
