"""Timing and reporting shared by the benchmarks."""
import time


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
