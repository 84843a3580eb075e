"""The machine the benchmark runs on: its description for the results and
the check that it has room for the run."""

import os
import platform
import sys

from .common import GIB, KIB, MIB, log


def meminfo_bytes(field_name):
    with open("/proc/meminfo") as info:
        return int(next(l for l in info if l.startswith(field_name + ":")).split()[1]) * KIB


def machine_description(folder):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    thp = "unknown"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as setting:
            thp = setting.read().strip()
    except OSError:
        pass
    return (f"{os.cpu_count()} cores ({model}), {meminfo_bytes('MemTotal') / GIB:.0f} GiB memory, "
            f"Linux {platform.release()}, transparent huge pages `{thp}`, "
            f"file system {filesystem_of(folder)}")


def filesystem_of(folder):
    best = ("", "unknown")
    with open("/proc/mounts") as mounts:
        for line in mounts:
            _, point, kind = line.split()[:3]
            if (folder + "/").startswith(point.rstrip("/") + "/") and len(point) >= len(best[0]):
                best = (point, kind)
    return best[1]


def check_room(folder, big):
    stats = os.statvfs(folder)
    free_disk = stats.f_bavail * stats.f_frsize
    available = meminfo_bytes("MemAvailable")
    disk_needed, memory_needed = 3 * big + 512 * MIB, 4 * big
    problems = []
    if free_disk < disk_needed:
        problems.append(f"{free_disk / GIB:.1f} GiB free on disk in {folder}, "
                        f"{disk_needed / GIB:.1f} GiB needed")
    if available < memory_needed:
        problems.append(f"{available / GIB:.1f} GiB memory available, "
                        f"{memory_needed / GIB:.1f} GiB needed")
    if problems:
        sys.exit("bench: too little room: " + "; ".join(problems)
                 + ". Try a smaller big container: --big-mib 256")
    log(f"room: {free_disk / GIB:.1f} GiB free disk, {available / GIB:.1f} GiB memory available")
