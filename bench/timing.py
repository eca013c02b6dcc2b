"""Timing and reporting shared by the benchmarks.

The headline of every benchmark is the whole command as a process (start-up, import, work,
output files): `measure_processes` runs each side the same number of times, in interleaved
rounds after one untimed run each, and `print_process_table` reports medians of wall time, CPU
time (user and system, the children the command waited for included) and peak resident memory,
each side's time as a multiple of the native side's and of the floor's (reading the same files
with `cat`, or the git command a feature wraps). `measure_in_process` and `print_in_process_table`
give the in-process figures that go beside it.

Peak memory comes from /usr/bin/time, a small program of its own: a child's peak as the kernel
counts it starts from the memory of the process that spawned it, so a large benchmark process
would otherwise inflate every figure.
"""
import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


# ---------------------------------------------------------------------------------------------
# Equal runs, medians, CPU beside wall, whole processes first

NATIVE, PLAIN, FLOOR = "native", "plain", "floor"

TIME_PROGRAM = "/usr/bin/time"


def processors():
    """The processors this process may run on (what its children get too)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def machine_summary():
    """Interpreter, processors available and on the machine, load average, memory meter."""
    load = " ".join(f"{value:.2f}" for value in os.getloadavg())
    meter = ("/usr/bin/time" if os.access(TIME_PROGRAM, os.X_OK)
             else "unknown (no /usr/bin/time)")
    return (f"Python {sys.version.split()[0]}, {processors()} processors available to this process "
            f"({os.cpu_count()} on the machine), load average {load}; peak memory by {meter}")


class Measure:
    """One run: wall and CPU seconds, peak resident memory in KiB (None when unknown)."""

    def __init__(self, wall, cpu, peak_kib=None):
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


class Run:
    """What one process run gave: its measure, exit status and output texts."""

    def __init__(self, measure, returncode, stdout, stderr):
        self.measure, self.returncode, self.stdout, self.stderr = measure, returncode, stdout, stderr


def run_measured(command, cwd=None, env=None, cpus=None, keep_output=True, stdin=None):
    """`command` run once as a process, its output kept in files (no pipe to drain while it
    runs) or, unless `keep_output`, sent to /dev/null. `cpus`, a set of processor numbers,
    limits the process and its children to them. `stdin`, a text, is its input, read from a
    file like its output; without it the input is empty."""
    with tempfile.TemporaryDirectory() as scratch:
        peak_file = Path(scratch) / "peak"
        argv = list(map(str, command))
        if os.access(TIME_PROGRAM, os.X_OK):
            argv = [TIME_PROGRAM, "-f", "%M", "-o", str(peak_file)] + argv
        preexec = (lambda: os.sched_setaffinity(0, cpus)) if cpus else None
        if stdin is not None:
            (Path(scratch) / "in").write_bytes(stdin.encode("utf-8"))
        source = (open(Path(scratch) / "in", "rb") if stdin is not None
                  else contextlib.nullcontext(subprocess.DEVNULL))
        with source as source, open(Path(scratch) / "out", "w+b") as out, \
                open(Path(scratch) / "err", "w+b") as err:
            start = time.perf_counter()
            process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=source,
                                       stdout=out if keep_output else subprocess.DEVNULL,
                                       stderr=err, preexec_fn=preexec)
            _, status, usage = os.wait4(process.pid, 0)
            wall = time.perf_counter() - start
            process.returncode = (os.WEXITSTATUS(status) if os.WIFEXITED(status)
                                  else -os.WTERMSIG(status))
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", "replace")
            stderr = err.read().decode("utf-8", "replace")
        peak = None
        if peak_file.exists():
            # time puts "Command exited with non-zero status N" before the figure on a failure.
            lines = peak_file.read_text().split()
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else None
    return Run(Measure(wall, usage.ru_utime + usage.ru_stime, peak), process.returncode, stdout, stderr)


class Side:
    """One side of a comparison run as a process.

    `role` is NATIVE, PLAIN or FLOOR; `reset()` runs untimed before every run (clear what the
    last run wrote); `collect(run)` runs untimed after every run, may raise SystemExit for a
    failure the exit status does not show, and its answer after the last run is `output`.
    What a floor writes to its standard output goes to /dev/null; `stdin`, a text, is what
    every run reads as its input. `statuses` are the exit statuses of a run that did its work
    (`git check-ignore` ends with 1 when it found nothing ignored)."""

    def __init__(self, label, command, cwd=None, role=NATIVE, env=None, reset=None, collect=None,
                 cpus=None, stdin=None, statuses=(0,)):
        self.label, self.command, self.cwd, self.role, self.env = label, command, cwd, role, env
        self.reset, self.collect, self.cpus, self.stdin = reset, collect, cpus, stdin
        self.statuses = statuses
        self.measures, self.output = [], None

    def run_once(self):
        if self.reset:
            self.reset()
        run = run_measured(self.command, self.cwd, self.env, self.cpus,
                           keep_output=self.role != FLOOR, stdin=self.stdin)
        if run.returncode not in self.statuses:
            raise SystemExit(f"{self.label} failed (status {run.returncode}) in {self.cwd}:\n"
                             f"{run.stdout[-2000:]}{run.stderr[-2000:]}")
        if self.collect:
            self.output = self.collect(run)
        return run.measure


def measure_processes(sides, runs, warm_up=True):
    """Every side `runs` times, in rounds that run each side once (so a change of the machine's
    load falls on all sides alike), every other round in the reverse order (a run's place in
    its round moves its figures: the one before it leaves the caches its own), after one
    untimed run of each when `warm_up` (files into the page cache). Returns `sides`, their
    `measures` filled."""
    if warm_up:
        for side in sides:
            side.run_once()
    for side in sides:
        side.measures = []
    for round_number in range(runs):
        for side in (sides if round_number % 2 == 0 else sides[::-1]):
            side.measures.append(side.run_once())
    return sides


class Call:
    """One side of an in-process comparison: `function()` timed in this process."""

    def __init__(self, label, function, role=NATIVE):
        self.label, self.function, self.role = label, function, role
        self.measures, self.output = [], None

    def run_once(self):
        cpu, start = time.process_time(), time.perf_counter()
        self.output = self.function()
        return Measure(time.perf_counter() - start, time.process_time() - cpu)


def measure_in_process(calls, runs, warm_up=True):
    """As `measure_processes`, for `Call`s; CPU time counts every thread of this process."""
    return measure_processes(calls, runs, warm_up)


def median_wall(side):
    return statistics.median(m.wall for m in side.measures)


def median_cpu(side):
    return statistics.median(m.cpu for m in side.measures)


def median_peak_kib(side):
    peaks = [m.peak_kib for m in side.measures if m.peak_kib is not None]
    return statistics.median(peaks) if peaks else None


def _first(sides, role):
    return next((side for side in sides if side.role == role), None)


def _print_table(title, sides, with_peak, reference="native"):
    native, floor = _first(sides, NATIVE), _first(sides, FLOOR)
    runs = len(sides[0].measures)
    print(f"  {title}, median of {runs} run{'s' if runs != 1 else ''} each")
    width = max(len(side.label) for side in sides)
    header = f"    {'':{width}}  {'wall':>9}  {'CPU':>9}"
    header += f"  {'peak RSS':>9}" if with_peak else ""
    header += f"  {'x ' + reference:>8}" if native else ""
    header += f"  {'x floor':>8}" if floor else ""
    print(header)
    for side in sides:
        wall = median_wall(side)
        line = f"    {side.label:{width}}  {wall:7.3f} s  {median_cpu(side):7.3f} s"
        if with_peak:
            peak = median_peak_kib(side)
            line += f"  {peak / 1024:6.1f} MB" if peak is not None else f"  {'?':>9}"
        if native:
            line += f"  {wall / median_wall(native):8.2f}"
        if floor:
            line += f"  {wall / median_wall(floor):8.2f}"
        print(line)


def print_process_table(title, sides, reference="native"):
    """Medians of wall, CPU and peak memory per side; each side's wall time as a multiple of
    the first native side's (the column named `reference`) and of the floor's."""
    _print_table(title, sides, True, reference)


def print_in_process_table(title, calls, reference="native"):
    _print_table(title, calls, False, reference)


def print_growth_table(title, sides):
    """Medians of wall, CPU and peak memory of sides that each measure one size of a doubling
    input, with each figure as a multiple of the row before: a factor near 2 per doubling is
    linear growth, near 4 quadratic."""
    runs = len(sides[0].measures)
    print(f"  {title}, median of {runs} run{'s' if runs != 1 else ''} each")
    width = max(len(side.label) for side in sides)
    print(f"    {'':{width}}  {'wall':>9}  {'CPU':>9}  {'peak RSS':>9}  {'wall x':>7}  {'CPU x':>7}"
          f"  {'peak x':>7}")
    previous = None
    for side in sides:
        figures = (median_wall(side), median_cpu(side), median_peak_kib(side))
        wall, cpu, peak = figures
        line = f"    {side.label:{width}}  {wall:7.3f} s  {cpu:7.3f} s"
        line += f"  {peak / 1024:6.1f} MB" if peak is not None else f"  {'?':>9}"
        if previous is not None:
            for now, before in zip(figures, previous):
                line += f"  {now / before:7.2f}" if now is not None and before else f"  {'?':>7}"
        print(line)
        previous = figures


def print_target(description, met, figures):
    """A stated target, whether this run met it and the figures that decide it."""
    print(f"  target: {description}: {'met' if met else 'NOT met'} ({figures})")


def print_identical(description, identical):
    print(f"  {description}: {'identical' if identical else 'DIFFERENT'}")
    return identical


def floor_command(list_file):
    """`cat` of the files named, NUL-separated, in `list_file`: as few `cat` processes as the
    argument limit allows, through xargs."""
    limit = max(4096, os.sysconf("SC_ARG_MAX") // 2)
    return ["xargs", "-0", "-s", str(limit), "-a", str(list_file), "cat"]


def write_file_list(paths, list_file):
    """`paths` (relative to where the floor runs) NUL-separated into `list_file`."""
    Path(list_file).write_bytes(b"".join(os.fsencode(str(path)) + b"\0" for path in paths))
    return list_file


def add_run_arguments(parser, default_runs=5):
    parser.add_argument("--runs", type=int, default=default_runs,
                        help=f"timed runs of every side, after one untimed run each (default {default_runs}); "
                             "medians are reported")

