#!/usr/bin/env python3
"""Times dolmer against the copy floor and the alternatives and writes the
figures into bench/README.md. bench/run.sh builds the binaries and calls this;
see bench/README.md for what is measured and how."""

import argparse
import datetime
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1 << 10
MIB = 1 << 20
GIB = 1 << 30
TABLE_SIZE = 48
PIECES = 12
# Relative piece sizes: uneven on purpose, from tiny to a third of the file.
WEIGHTS = (1, 3, 2, 8, 5, 13, 1, 21, 4, 34, 2, 55)
BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
RESULTS_BEGIN = "<!-- results begin: written by bench.py -->"
RESULTS_END = "<!-- results end -->"
ENVIRONMENT = dict(os.environ, LC_ALL="C")


def log(text):
    stamp = datetime.datetime.now().strftime("%H:%M:%S")
    print(f"[{stamp}] {text}", file=sys.stderr, flush=True)


# --- Containers -------------------------------------------------------------


def piece_bounds(size):
    """The (start, end) of each piece of a benchmark container of `size` bytes."""
    total = sum(WEIGHTS)
    starts = []
    at = TABLE_SIZE
    for weight in WEIGHTS:
        starts.append(at)
        at += (size - TABLE_SIZE) * weight // total
    return list(zip(starts, starts[1:] + [size]))


def offset_table(size):
    return b"".join(start.to_bytes(4, "big") for start, _ in piece_bounds(size))


FILL = os.urandom(MIB)


def make_container(path, size):
    with open(path, "wb") as container:
        first = offset_table(size) + FILL[TABLE_SIZE:]
        container.write(first[:size])
        left = size - min(size, len(first))
        while left > 0:
            chunk = FILL[: min(left, len(FILL))]
            container.write(chunk)
            left -= len(chunk)


def report_text(size):
    return "".join(
        f"cur : {start:05x} next : {end:05x} - length : {end - start:04x}\n"
        for start, end in piece_bounds(size)
    )


def piece_names(name):
    base = name.split(".", 1)[0]
    return [f"{base}{k:02d}.m" for k in range(1, PIECES + 1)]


def human_size(size):
    for unit, scale in (("GiB", GIB), ("MiB", MIB), ("KiB", KIB)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


# --- Cases and contenders ---------------------------------------------------


class Case:
    """A folder of containers of one size, all processed by one command."""

    def __init__(self, key, title, folder, names, size):
        self.key, self.title, self.folder, self.names, self.size = key, title, folder, names, size

    def path(self, name):
        return os.path.join(self.folder, name)


class Contender:
    """One way of doing the job. `command(names)` gives the argument list;
    `subset` limits it to the first containers, and its time is scaled up."""

    def __init__(self, key, label, command, kind, subset=None):
        self.key, self.label, self.command, self.kind, self.subset = key, label, command, kind, subset

    def names_for(self, case):
        return case.names[: self.subset] if self.subset else case.names

    def scale_for(self, case):
        return len(case.names) / len(self.names_for(case))

    def label_for(self, case):
        if self.subset and self.subset < len(case.names):
            return f"{self.label} (on {self.subset}, ×{self.scale_for(case):g})"
        return self.label


def dd_floor():
    return Contender("dd", "dd bs=64K (streaming floor)",
                     lambda names: ["dd", f"if={names[0]}", "of=copy.out", "bs=64K", "status=none"],
                     "copy")


def cat_copy():
    return Contender("cat", "cat > OUT (kernel copy)", lambda names: ["cat", names[0]], "stdout-copy")


def extractor(key, label, binary, subset=None):
    return Contender(key, label, lambda names: [binary] + names, "extract", subset)


def python_script():
    script = os.path.join(BENCH_DIR, "extract.py")
    return Contender("python", "python3 extract.py",
                     lambda names: [sys.executable, script] + names, "extract")


def shell_script(subset=None):
    script = os.path.join(BENCH_DIR, "extract.sh")
    return Contender("shell", "extract.sh (dd per piece)",
                     lambda names: ["bash", script] + names, "extract", subset)


# --- Running ----------------------------------------------------------------


class Sample:
    def __init__(self, wall, usage, scale):
        self.wall = wall * scale
        self.user = usage.ru_utime * scale
        self.system = usage.ru_stime * scale
        self.faults = usage.ru_minflt * scale


def spawn(argv, stdout_path, cwd):
    """Runs argv in cwd with stdout into stdout_path; returns (seconds, rusage)."""
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    previous = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, ENVIRONMENT,
                              file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.chdir(previous)
        os.close(out)
    if status != 0:
        sys.exit(f"bench: {' '.join(argv[:3])} ... failed with status {status}")
    return elapsed, usage


def remove_outputs(case):
    for name in ["copy.out", "report.out"] + [p for n in case.names for p in piece_names(n)]:
        try:
            os.unlink(case.path(name))
        except FileNotFoundError:
            pass


def warm_page_cache(case):
    for name in case.names:
        with open(case.path(name), "rb", buffering=0) as container:
            while container.read(16 * MIB):
                pass


def prepare(case):
    """Same start for every run: no outputs of earlier runs, nothing dirty
    waiting for writeback, the containers in the page cache."""
    remove_outputs(case)
    os.sync()
    warm_page_cache(case)


def run_once(case, contender):
    prepare(case)
    elapsed, usage = spawn(contender.command(contender.names_for(case)),
                           case.path("report.out"), case.folder)
    return Sample(elapsed, usage, contender.scale_for(case))


def same_bytes(path, container, start, end, whole):
    """Whether the file at path holds the container's bytes from start to end;
    large files are compared at their first and last MiB and their size."""
    if os.path.getsize(path) != end - start:
        return False
    with open(path, "rb") as piece, open(container, "rb") as source:
        length = end - start
        spans = [(0, length)] if whole else [(0, min(MIB, length)), (max(0, length - MIB), min(MIB, length))]
        for offset, length in spans:
            piece.seek(offset)
            source.seek(start + offset)
            if piece.read(length) != source.read(length):
                return False
    return True


def verify(case, contender):
    """Checks the outputs of the run that just ended."""
    names = contender.names_for(case)
    whole = case.size <= 16 * MIB
    failures = []
    if contender.kind == "extract":
        with open(case.path("report.out")) as report:
            if report.read() != report_text(case.size) * len(names):
                failures.append("report lines differ")
        for name in names:
            for piece, (start, end) in zip(piece_names(name), piece_bounds(case.size)):
                if not same_bytes(case.path(piece), case.path(name), start, end, whole):
                    failures.append(f"{piece} is wrong")
    else:
        copy = "copy.out" if contender.kind == "copy" else "report.out"
        if not same_bytes(case.path(copy), case.path(names[0]), 0, case.size, whole):
            failures.append("the copy is wrong")
    if failures:
        sys.exit(f"bench: {contender.label} on {case.title}: {'; '.join(failures[:5])}")


SKIPPED = set()


def measure(case, contenders, rounds, floor_key):
    """Warm-up and check, then rounds in an order shuffled anew for each round,
    so that no contender always runs after the same other one (what a run
    leaves behind in memory changes what the next one costs). Returns, per
    contender, its samples and its per-round ratio to the floor."""
    contenders = [c for c in contenders if c.key not in SKIPPED or c.key == floor_key]
    log(f"{case.title}: warm-up and output check")
    for contender in contenders:
        run_once(case, contender)
        verify(case, contender)
    samples = {c.key: [] for c in contenders}
    for round_index in range(rounds):
        log(f"{case.title}: round {round_index + 1} of {rounds}")
        order = list(contenders)
        random.Random(round_index).shuffle(order)
        for contender in order:
            samples[contender.key].append(run_once(case, contender))
    remove_outputs(case)
    floor = samples[floor_key]
    ratios = {key: [s.wall / f.wall for s, f in zip(runs, floor)] for key, runs in samples.items()}
    return {"samples": samples, "ratios": ratios, "contenders": contenders, "case": case,
            "floor": floor_key, "load": os.getloadavg()[0]}


def median(values):
    return statistics.median(values)


# --- Tables -----------------------------------------------------------------


def seconds_text(value):
    if value >= 1:
        return f"{value:.3f} s"
    if value >= 1e-3:
        return f"{value * 1e3:.1f} ms"
    return f"{value * 1e6:.0f} µs"


def case_table(result):
    case = result["case"]
    lines = [
        "| contender | median wall | × floor | fastest–slowest | user | system | minor faults |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for contender in result["contenders"]:
        runs = result["samples"][contender.key]
        walls = [s.wall for s in runs]
        lines.append(
            f"| {contender.label_for(case)} | {seconds_text(median(walls))} "
            f"| {median(result['ratios'][contender.key]):.2f} "
            f"| {seconds_text(min(walls))}–{seconds_text(max(walls))} "
            f"| {seconds_text(median(s.user for s in runs))} "
            f"| {seconds_text(median(s.system for s in runs))} "
            f"| {median(s.faults for s in runs):,.0f} |")
    return "\n".join(lines)


def speedup(result, key, over):
    """How many times faster `key` is than `over`, median of per-round figures."""
    pairs = zip(result["samples"][over], result["samples"][key])
    return median(slow.wall / fast.wall for slow, fast in pairs)


def comparison(result):
    """dolmer's speed-up over the scripts, as a sentence."""
    names = {"python": "the Python script", "shell": "the shell script"}
    parts = [f"{speedup(result, 'dolmer', key):.2f} × faster than {text}"
             for key, text in names.items() if key in result["samples"]]
    text = ("dolmer is " + " and ".join(parts) + " (median of per-round ratios). ") if parts else ""
    if "dd" in result["samples"]:
        fastest = min(s.wall for s in result["samples"]["dolmer"])
        floor = min(s.wall for s in result["samples"]["dd"])
        text += (f"Fastest runs: dolmer {seconds_text(fastest)}, dd {seconds_text(floor)} "
                 f"({fastest / floor:.2f} ×). ")
    if "floor-huge" in result["samples"]:
        text += (f"It takes {1 / speedup(result, 'dolmer', 'floor-huge'):.2f} × the time of the "
                 "syscall floor with the same buffer. ")
    return text


# --- System calls -----------------------------------------------------------


def syscall_counts(argv, cwd, scratch):
    """Calls per system call name of one run under strace -f -c."""
    summary = os.path.join(scratch, "strace.txt")
    spawn(["strace", "-f", "-c", "-S", "calls", "-o", summary] + argv,
          os.path.join(scratch, "strace-stdout.txt"), cwd)
    counts = {}
    with open(summary) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and re.fullmatch(r"[0-9.]+", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return counts


def syscall_section(big, batch, dolmer, floor, scratch):
    idle = syscall_counts([dolmer], batch.folder, scratch)
    prepare(big)
    one = syscall_counts([dolmer] + big.names, big.folder, scratch)
    prepare(batch)
    many = syscall_counts([dolmer] + batch.names, batch.folder, scratch)
    prepare(batch)
    floor_idle = syscall_counts([floor], batch.folder, scratch)
    prepare(batch)
    floor_many = syscall_counts([floor] + batch.names, batch.folder, scratch)
    remove_outputs(batch)
    remove_outputs(big)
    count = len(batch.names)
    names = sorted(set(one) | set(many) | set(idle) | set(floor_many),
                   key=lambda n: (-many.get(n, 0), n))
    lines = [
        f"| system call | dolmer, no argument | dolmer, (a) 1 container | dolmer, (b) per container | syscall floor, (b) per container |",
        "|---|---:|---:|---:|---:|",
    ]
    for name in names:
        per = (many.get(name, 0) - idle.get(name, 0)) / count
        floor_per = (floor_many.get(name, 0) - floor_idle.get(name, 0)) / count
        lines.append(f"| `{name}` | {idle.get(name, 0)} | {one.get(name, 0)} | {per:.2f} | {floor_per:.2f} |")
    total = (sum(many.values()) - sum(idle.values())) / count
    floor_total = (sum(floor_many.values()) - sum(floor_idle.values())) / count
    lines.append(f"| **all** | {sum(idle.values())} | {sum(one.values())} | {total:.2f} | {floor_total:.2f} |")
    stdout_writes = many.get("write", 0) - idle.get("write", 0) - PIECES * count
    figures = {"per_container": total, "floor_per_container": floor_total,
               "stdout_writes": stdout_writes, "big_total": sum(one.values())}
    return "\n".join(lines), figures


# --- Where the time goes ---------------------------------------------------


def profile(case, argv, scratch, top):
    """The functions that took most of one run's time, from perf record."""
    prepare(case)
    data = os.path.join(scratch, "perf.data")
    spawn(["perf", "record", "-q", "-e", "cpu-clock", "-o", data, "--"] + argv,
          case.path("report.out"), case.folder)
    remove_outputs(case)
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym"],
                            capture_output=True, text=True, check=True).stdout
    events = re.search(r"Event count \(approx\.\): (\d+)", report)
    total = int(events.group(1)) * 1e-9 if events else 0.0
    rows = []
    for line in report.splitlines():
        found = re.match(r"\s*([0-9.]+)%\s+\[[k.]\]\s+(\S+)", line)
        if found and len(rows) < top:
            rows.append((found.group(2), float(found.group(1))))
    return total, rows


def profile_section(case, contenders, scratch, runs=3):
    """The profile of the run with the median CPU time out of `runs`."""
    parts = []
    for label, argv in contenders:
        profiles = sorted((profile(case, argv, scratch, 6) for _ in range(runs)), key=lambda p: p[0])
        total, rows = profiles[len(profiles) // 2]
        lines = [f"{label}: {seconds_text(total)} on the CPU", "", "| function | share | time |",
                 "|---|---:|---:|"]
        lines += [f"| `{name}` | {share:.1f} % | {seconds_text(total * share / 100)} |"
                  for name, share in rows]
        parts.append("\n".join(lines))
    return "\n\n".join(parts)


def perf_works():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-e", "cpu-clock", "true"], capture_output=True)
    return probe.returncode == 0


# --- Start-up ---------------------------------------------------------------


def startup_section(binaries, scratch, runs):
    """Median time of a run with no argument, per build of dolmer."""
    lines = ["| build | median | mean ± σ | binary size |", "|---|---:|---:|---:|"]
    if shutil.which("hyperfine"):
        export = os.path.join(scratch, "startup.json")
        command = ["hyperfine", "-N", "--style", "none", "--warmup", "50", "--runs", str(runs),
                   "--export-json", export] + [path for _, path in binaries]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=ENVIRONMENT)
        with open(export) as figures:
            results = json.load(figures)["results"]
        timings = [(r["median"], r["mean"], r["stddev"]) for r in results]
        tool = f"hyperfine -N, {runs} runs after 50 warm-up runs"
    else:
        timings = []
        for _, path in binaries:
            walls = [spawn([path], os.devnull, scratch)[0] for _ in range(runs)]
            timings.append((median(walls), statistics.mean(walls), statistics.stdev(walls)))
        tool = f"posix_spawn + wait4, {runs} runs (hyperfine not installed)"
    for (label, path), (mid, mean, sigma) in zip(binaries, timings):
        lines.append(f"| {label} | {seconds_text(mid)} | {seconds_text(mean)} ± {seconds_text(sigma)} "
                     f"| {os.path.getsize(path) / KIB:,.0f} KiB |")
    return f"Measured with {tool}.\n\n" + "\n".join(lines)


# --- Peak memory ------------------------------------------------------------


def peak_rss_kib(case, argv, scratch):
    """Peak resident memory of one run, from /usr/bin/time: a child spawned
    straight from this script would carry the script's own size as its peak."""
    prepare(case)
    figure = os.path.join(scratch, "rss.txt")
    spawn(["/usr/bin/time", "-f", "%M", "-o", figure] + argv, case.path("report.out"), case.folder)
    remove_outputs(case)
    with open(figure) as text:
        return int(text.read().split()[-1])


def memory_section(cases, binaries, scratch):
    lines = ["| case | container | " + " | ".join(label for label, _ in binaries) + " |",
             "|---|---:|" + "---:|" * len(binaries)]
    peaks = {}
    for case in cases:
        cells = []
        for label, binary in binaries:
            kib = peak_rss_kib(case, binary + case.names, scratch)
            peaks[(case.key, label)] = kib
            cells.append(f"{kib / KIB:,.1f} MiB")
        lines.append(f"| {case.title} | {human_size(case.size)} | " + " | ".join(cells) + " |")
    return "\n".join(lines), peaks


# --- Size sweep -------------------------------------------------------------


def sweep(folder, sizes, make_contenders, rounds, big_result):
    points = []
    for size in sizes:
        if big_result is not None and size == big_result["case"].size:
            points.append((size, big_result))
            continue
        case = Case("sweep", f"sweep {human_size(size)}", folder, ["c.bin"], size)
        make_container(case.path("c.bin"), size)
        points.append((size, measure(case, make_contenders(), rounds, "dd")))
        os.unlink(case.path("c.bin"))
    return points


def sweep_table(points):
    contenders = points[0][1]["contenders"]
    lines = ["| container | " + " | ".join(c.label for c in contenders)
             + " | dolmer × floor | dolmer growth per ×4 |",
             "|---:|" + "---:|" * (len(contenders) + 2)]
    previous = None
    for size, result in points:
        walls = [median(s.wall for s in result["samples"][c.key]) for c in contenders]
        dolmer = median(s.wall for s in result["samples"]["dolmer"])
        growth = f"×{dolmer / previous:.2f}" if previous else "–"
        previous = dolmer
        lines.append(f"| {human_size(size)} | " + " | ".join(seconds_text(w) for w in walls)
                     + f" | {median(result['ratios']['dolmer']):.2f} | {growth} |")
    return "\n".join(lines)


def plot_sweep(sizes, series, image_path, scratch):
    """Draws the sweep, log-log: `series` is a list of (label, key, times)."""
    if not shutil.which("gnuplot"):
        log("gnuplot not installed: no plot (apt-get install gnuplot-nox)")
        return False
    data_path = os.path.join(scratch, "sweep.dat")
    with open(data_path, "w") as data:
        for row, size in enumerate(sizes):
            data.write(f"{size} " + " ".join(f"{times[row]:.9f}" for _, _, times in series) + "\n")
    curves = ", ".join(
        f"'{data_path}' using 1:{i + 2} with linespoints {line_style(key)} title '{label}'"
        for i, (label, key, _) in enumerate(series))
    dd_times = next(times for _, key, times in series if key == "dd")
    guide = (f"{dd_times[-1]}*x/{sizes[-1]} with lines dashtype 2 lc rgb 'gray' "
             "title 'proportional to size'")
    ticks = ", ".join(f"'{human_size(size)}' {size}" for size in sizes)
    script = f"""
set terminal pngcairo size 1200,720 font 'sans,11'
set output '{image_path}'
set logscale xy
set xtics ({ticks})
set format y '%.0s %cs'
set yrange [5e-4:*]
set xlabel 'container size (log scale)'
set ylabel 'wall time, median of rounds (log scale)'
set title 'One container per run: dolmer and the alternatives'
set key outside right top
set grid
plot {curves}, {guide}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    return True


LINE_STYLES = {
    "dd": "lw 2 lc rgb 'black' pt 1",
    "cat": "lw 1 lc rgb 'gray40' pt 2",
    "floor": "lw 1 lc rgb 'steelblue' pt 4",
    "floor-huge": "lw 1 dt 2 lc rgb 'blue' pt 6",
    "dolmer": "lw 3 lc rgb 'red' pt 7",
    "variant0": "lw 2 dt 2 lc rgb 'dark-red' pt 5",
    "python": "lw 1 lc rgb 'dark-green' pt 8",
    "shell": "lw 1 lc rgb 'dark-violet' pt 10",
}


def line_style(key):
    return LINE_STYLES.get(key, "lw 1 dt 3 lc rgb 'orange' pt 12")


def plot_points(points, image_path, scratch):
    sizes = [size for size, _ in points]
    series = [(c.label, c.key, [median(s.wall for s in result["samples"][c.key]) for _, result in points])
              for c in points[0][1]["contenders"]]
    return plot_sweep(sizes, series, image_path, scratch)


def replot_from_readme(readme, image_path):
    """Draws the plot again from the sweep table in the README."""
    with open(readme) as text:
        section = text.read().split("### Size sweep", 1)[1].split("\n#", 1)[0]
    rows = [line.strip("|").split("|") for line in section.splitlines() if line.startswith("|")]
    header, body = [cell.strip() for cell in rows[0]], rows[2:]
    labels = header[1:header.index("dolmer × floor")]
    keys = {c.label: c.key for c in [dd_floor(), cat_copy(), python_script(), shell_script()]}
    keys.update({"syscall floor (C, heap buffer)": "floor", "syscall floor, huge-page buffer": "floor-huge",
                 "dolmer": "dolmer", "dolmer, shared C++ runtime": "variant0"})
    sizes = [size_of(row[0].strip()) for row in body]
    series = [(label, keys.get(label, label), [seconds_of(row[1 + i].strip()) for row in body])
              for i, label in enumerate(labels)]
    scratch = tempfile.mkdtemp(prefix="dolmer-plot-")
    try:
        plot_sweep(sizes, series, image_path, scratch)
    finally:
        shutil.rmtree(scratch)


def size_of(text):
    number, unit = text.split()
    return int(number) * {"B": 1, "KiB": KIB, "MiB": MIB, "GiB": GIB}[unit]


def seconds_of(text):
    number, unit = text.split()
    return float(number) * {"s": 1, "ms": 1e-3, "µs": 1e-6}[unit]


# --- Machine ----------------------------------------------------------------


def machine_description(folder):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory = int(next(l for l in info if l.startswith("MemTotal")).split()[1]) * KIB
    thp = "unknown"
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as setting:
            thp = setting.read().strip()
    except OSError:
        pass
    return (f"{os.cpu_count()} cores ({model}), {memory / GIB:.0f} GiB memory, "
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
    with open("/proc/meminfo") as info:
        available = int(next(l for l in info if l.startswith("MemAvailable")).split()[1]) * KIB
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


# --- README -----------------------------------------------------------------


def write_readme(path, text):
    with open(path) as readme:
        old = readme.read()
    if RESULTS_BEGIN not in old or RESULTS_END not in old:
        sys.exit(f"bench: {path} lacks the results markers")
    head, rest = old.split(RESULTS_BEGIN, 1)
    tail = rest.split(RESULTS_END, 1)[1]
    with open(path, "w") as readme:
        readme.write(head + RESULTS_BEGIN + "\n" + text + "\n" + RESULTS_END + tail)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dolmer", help="the Release build of dolmer")
    parser.add_argument("--floor", help="the syscall floor program")
    parser.add_argument("--floor-big-stdout", help="the syscall floor with a 64 KiB stdout buffer")
    parser.add_argument("--floor-huge", help="the syscall floor with a huge-page buffer")
    parser.add_argument("--baseline", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of dolmer to time everywhere dolmer is timed")
    parser.add_argument("--link-variant", action="append", default=[], metavar="LABEL=PATH",
                        help="another link of dolmer to time on (b) and at start-up")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--big-rounds", type=int, default=9, help="rounds for (a)")
    parser.add_argument("--big-mib", type=int, default=1024, help="size of container (a)")
    parser.add_argument("--batch", type=int, default=2000, help="containers in (b)")
    parser.add_argument("--shell-subset", type=int, default=100)
    parser.add_argument("--dir", default=tempfile.gettempdir(), help="where the temp folder goes")
    parser.add_argument("--readme", default=os.path.join(BENCH_DIR, "README.md"))
    parser.add_argument("--plot", default=os.path.join(BENCH_DIR, "sweep.png"))
    parser.add_argument("--skip", default="", help="comma-separated contenders to leave out, "
                        "e.g. shell,python (only for quick looks: the summaries need them)")
    parser.add_argument("--replot", action="store_true",
                        help="only draw the plot again from the sweep table in the README")
    parser.add_argument("--only", default="a,b,mid,profile,syscalls,memory,sweep,startup",
                        help="comma-separated parts to run")
    return parser.parse_args()


def labelled(pairs):
    return [tuple(pair.split("=", 1)) for pair in pairs]


def main():
    args = parse_arguments()
    if args.replot:
        replot_from_readme(args.readme, os.path.abspath(args.plot))
        return
    if not args.dolmer or not args.floor:
        sys.exit("bench: --dolmer and --floor are needed (bench/run.sh passes them)")
    parts = set(args.only.split(","))
    SKIPPED.update(filter(None, args.skip.split(",")))
    big = args.big_mib * MIB
    dolmer = os.path.abspath(args.dolmer)
    floor = os.path.abspath(args.floor)
    baselines = [(label, os.path.abspath(path)) for label, path in labelled(args.baseline)]
    variants = [(label, os.path.abspath(path)) for label, path in labelled(args.link_variant)]
    check_room(args.dir, big)
    scratch = tempfile.mkdtemp(prefix="dolmer-bench-", dir=args.dir)
    started = time.monotonic()
    load_before = os.getloadavg()
    sections = []
    try:
        def streaming_contenders():
            floors = [extractor("floor", "syscall floor (C, heap buffer)", floor)]
            if args.floor_huge:
                floors.append(extractor("floor-huge", "syscall floor, huge-page buffer",
                                        os.path.abspath(args.floor_huge)))
            links = [extractor(f"variant{i}", label, path) for i, (label, path) in enumerate(variants[:1])]
            return ([dd_floor(), cat_copy()] + floors + [extractor("dolmer", "dolmer", dolmer)] + links
                    + [extractor(f"baseline{i}", label, path) for i, (label, path) in enumerate(baselines)]
                    + [python_script(), shell_script()])

        big_folder = os.path.join(scratch, "big")
        os.mkdir(big_folder)
        big_case = Case("a", f"(a) one container of {human_size(big)}", big_folder, ["big.bin"], big)
        batch_folder = os.path.join(scratch, "batch")
        os.mkdir(batch_folder)
        batch_names = [f"c{i:04d}.bin" for i in range(args.batch)]
        batch_case = Case("b", f"(b) {args.batch:,} containers of 4 KiB", batch_folder,
                          batch_names, 4 * KIB)

        big_result = None
        if parts & {"a", "sweep", "syscalls", "memory"}:
            log(f"making {human_size(big)} container")
            make_container(big_case.path("big.bin"), big)
        if "a" in parts:
            big_result = measure(big_case, streaming_contenders(), args.big_rounds, "dd")
            sections.append(f"### {big_case.title}, twelve pieces of uneven size\n\n"
                            + case_table(big_result) + "\n\n" + comparison(big_result)
                            + f"Load average at the end: {big_result['load']:.2f}.")

        if parts & {"b", "syscalls", "memory"}:
            log(f"making {args.batch} containers of 4 KiB")
            for name in batch_names:
                make_container(batch_case.path(name), 4 * KIB)
        if "b" in parts:
            small = [extractor("floor", "syscall floor (C, heap buffer)", floor)]
            if args.floor_big_stdout:
                small.append(extractor("floor64k", "syscall floor, 64 KiB stdout buffer",
                                       os.path.abspath(args.floor_big_stdout)))
            small.append(extractor("dolmer", "dolmer", dolmer))
            small += [extractor(f"baseline{i}", label, path) for i, (label, path) in enumerate(baselines)]
            small += [extractor(f"variant{i}", label, path) for i, (label, path) in enumerate(variants)]
            small += [python_script(), shell_script(args.shell_subset)]
            batch_result = measure(batch_case, small, args.rounds, "floor")
            sections.append(f"### {batch_case.title}, all named on one command line\n\n"
                            + case_table(batch_result) + "\n\n" + comparison(batch_result)
                            + (f"The shell script ran on the first {args.shell_subset} containers "
                               + f"only; its times are scaled by {args.batch / args.shell_subset:g}. "
                               if "shell" in batch_result["samples"] else "")
                            + f"Load average at the end: {batch_result['load']:.2f}.")

        if "syscalls" in parts:
            if shutil.which("strace"):
                log("counting system calls")
                table, figures = syscall_section(big_case, batch_case, dolmer, floor, scratch)
                sections.append("### System calls (strace -f -c)\n\n"
                                + f"Per container in (b) is (calls for {args.batch:,} containers − "
                                + f"calls with no argument) / {args.batch:,}.\n\n" + table + "\n\n"
                                + f"Standard output took {figures['stdout_writes']} `write` calls "
                                + f"for {PIECES * args.batch:,} report lines in (b).")
            else:
                sections.append("### System calls\n\nstrace is not installed: not counted.")

        if "mid" in parts:
            mid_folder = os.path.join(scratch, "mid")
            os.mkdir(mid_folder)
            mid_names = [f"m{i:03d}.bin" for i in range(100)]
            mid_case = Case("mid", "(c) 100 containers of 2 MiB", mid_folder, mid_names, 2 * MIB)
            for name in mid_names:
                make_container(mid_case.path(name), 2 * MIB)
            mid_contenders = ([extractor("floor", "syscall floor (C, heap buffer)", floor)]
                              + ([extractor("floor-huge", "syscall floor, huge-page buffer",
                                            os.path.abspath(args.floor_huge))] if args.floor_huge else [])
                              + [extractor("dolmer", "dolmer", dolmer)]
                              + [extractor(f"baseline{i}", label, path)
                                 for i, (label, path) in enumerate(baselines)]
                              + [python_script()])
            mid_result = measure(mid_case, mid_contenders, args.rounds, "floor")
            shutil.rmtree(mid_folder)
            sections.append(f"### {mid_case.title}, all named on one command line\n\n"
                            + "The smallest containers that get a mapping of huge pages, in a batch, "
                            + "where the heap can hand the same memory from one container to the "
                            + "next.\n\n" + case_table(mid_result))

        if "profile" in parts and "a" in parts:
            if perf_works():
                log("profiling (a)")
                sections.append("### Where the time goes in (a) (perf record -e cpu-clock, the median of 3 runs each)\n\n"
                                + profile_section(big_case, [("dd bs=64K", ["dd", "if=big.bin", "of=copy.out",
                                                                            "bs=64K", "status=none"]),
                                                             ("dolmer", [dolmer, "big.bin"])], scratch))
            else:
                sections.append("### Where the time goes\n\nperf does not work here: not profiled.")

        if "memory" in parts:
            if os.access("/usr/bin/time", os.X_OK):
                log("peak resident memory")
                binaries = ([("dolmer", [dolmer])] + [(l, [p]) for l, p in variants + baselines]
                            + [("syscall floor", [floor]),
                               ("python3 extract.py", [sys.executable, os.path.join(BENCH_DIR, "extract.py")])])
                table, _ = memory_section([big_case, batch_case], binaries, scratch)
                sections.append("### Peak resident memory (/usr/bin/time, one run each)\n\n" + table)
            else:
                sections.append("### Peak resident memory\n\n/usr/bin/time is not installed: not measured.")

        if "sweep" in parts:
            sizes = []
            size = 4 * KIB
            while size <= big:
                sizes.append(size)
                size *= 4
            sweep_folder = os.path.join(scratch, "sweep")
            os.mkdir(sweep_folder)
            points = sweep(sweep_folder, sizes, streaming_contenders, args.rounds, big_result)
            plotted = plot_points(points, os.path.abspath(args.plot), scratch)
            sections.append("### Size sweep, one container per run\n\n"
                            + ("![time against container size](sweep.png)\n\n" if plotted else "")
                            + sweep_table(points)
                            + (f"\n\nThe {human_size(big)} row is (a)." if big_result else ""))

        if "startup" in parts:
            log("start-up")
            sections.append("### Start-up: dolmer with no argument\n\n"
                            + startup_section([("dolmer", dolmer)] + variants + baselines, scratch, 500))

    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    minutes = (time.monotonic() - started) / 60
    header = (f"Run of {datetime.date.today().isoformat()}: {machine_description(args.dir)}. "
              f"Load average {load_before[0]:.2f} at the start and {os.getloadavg()[0]:.2f} at the end "
              f"(other work on the machine); {args.rounds} rounds ({args.big_rounds} for (a)); "
              f"{minutes:.1f} minutes in all.")
    text = header + "\n\n" + "\n\n".join(sections)
    print(text)
    if args.readme:
        write_readme(args.readme, text)
        log(f"figures written into {args.readme}")


if __name__ == "__main__":
    main()
