"""Timing and reporting shared by the benchmarks."""
import argparse
import sys
import sysconfig
import tempfile
import time
from pathlib import Path


def best_time(function, repeat):
    """The best of `repeat` runs of `function`, and the result of the last run."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def print_comparison(files, native_time, plain_time, identical):
    """Files per second of the native and the plain-Python run, their ratio, and whether the
    two gave the same output."""
    print(f"  native  {native_time:8.3f} s  {files / native_time:12.0f} files/s")
    print(f"  plain   {plain_time:8.3f} s  {files / plain_time:12.0f} files/s")
    print(f"  ratio   {plain_time / native_time:8.1f} x   identical output: {'yes' if identical else 'NO'}")


def run_listing_benchmark(description, compare, generate_repository, default_files, after=None):
    """The command line of a listing benchmark: `compare(name, root, repeat)` (true when both sides
    gave the same output) on the trees named, or else on the standard library, /usr/include and a
    generated repository; then `after(arguments)`, which may return false for a difference.
    Returns the exit status."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("trees", nargs="*", help="trees to compare (default: stdlib, /usr/include, generated)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of the native side (best counts)")
    parser.add_argument("--files", type=int, default=default_files, help="files of the generated repository")
    arguments = parser.parse_args()

    print(f"Python {sys.version.split()[0]}")
    identical = True
    if arguments.trees:
        for tree in arguments.trees:
            identical &= compare(tree, Path(tree).resolve(), arguments.repeat)
        return 0 if identical else 1

    identical &= compare("standard library", Path(sysconfig.get_paths()["stdlib"]), arguments.repeat)
    if Path("/usr/include").is_dir():
        identical &= compare("/usr/include", Path("/usr/include"), arguments.repeat)
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory) / "repository"
        generate_repository(root, arguments.files)
        identical &= compare(f"generated repository ({arguments.files} files)", root, arguments.repeat)
    if after is not None:
        identical &= after(arguments) is not False
    return 0 if identical else 1
