"""Throughput of the comment harvester against its plain-Python counterpart.

Runs the native `remark_harvester` and `PlainHarvester` (tests/reference/) on the interpreter's
standard library (without installed packages) and on the system's C and C++ headers, checks that
both give the same records (compared as the text of the comment store), and prints files per
second for each and their ratio. Then times two inputs that make backtracking engines slow: 1 MB
of "/*" that never close, and 24 KB of "a a a ..." in a C file.

    python bench/bench_remark_harvester.py [--repeat N] [TREE ...]
"""

import argparse
import json
import os
import sys
import sysconfig
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(1, str(Path(__file__).resolve().parents[1] / "tests"))  # the plain-Python references

from reference.plain_harvester import PlainHarvester  # noqa: E402
from timing import best_time, print_comparison  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402


def standard_library_parts():
    """The standard library's entries, installed packages left out."""
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    return [entry for entry in sorted(stdlib.iterdir())
            if entry.name not in ("site-packages", "dist-packages")]


def harvest(harvester, parts):
    """The records of every part: a directory is scanned, a file extracted."""
    results = []
    for part in parts:
        if part.is_dir() and not part.is_symlink():
            results.extend(harvester.scan_directory(part))
        else:
            record = harvester.extract_comments_from_file(part)
            if record:
                results.append(record)
    return results


def count_files(parts):
    count = 0
    for part in parts:
        if part.is_dir() and not part.is_symlink():
            count += sum(1 for path in part.rglob("*") if path.is_file())
        elif part.is_file():
            count += 1
    return count


def store_text(results):
    return json.dumps(results, ensure_ascii=False, indent=2)


def compare_tree(name, parts, repeat):
    files = count_files(parts)
    harvest(RemarkHarvester(), parts)  # bring the tree into the page cache
    native_time, native = best_time(lambda: harvest(RemarkHarvester(), parts), repeat)
    plain_time, plain = best_time(lambda: harvest(PlainHarvester(), parts), max(1, repeat // 3))
    identical = store_text(native) == store_text(plain)
    comments = sum(len(record["comments"]) for record in native)
    print(f"{name}: {files} files, {len(native)} with comments, {comments} comments")
    print_comparison(files, native_time, plain_time, identical)
    return identical


def pathological(directory, repeat):
    cases = [
        ("1 MB of unclosed /*", "open.c", "/* " * ((1 << 20) // 3), "/* " * ((16 << 10) // 3)),
        ("24 KB of 'a a a ...'", "words.c", "a " * (12 << 10), "a " * (12 << 10)),
    ]
    print("pathological inputs (native at full size; plain on the size shown)")
    for label, name, text, plain_text in cases:
        path = Path(directory) / name
        path.write_text(text, encoding="utf-8")
        native_time, _ = best_time(lambda: RemarkHarvester().extract_comments_from_file(path), repeat)
        path.write_text(plain_text, encoding="utf-8")
        plain_time, _ = best_time(lambda: PlainHarvester().extract_comments_from_file(path), 1)
        print(f"  {label:24s} native {native_time * 1000:8.2f} ms   "
              f"plain {plain_time * 1000:10.2f} ms on {len(plain_text.encode()) // 1024} KB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trees", nargs="*", help="trees to compare (default: stdlib and /usr/include)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of the native side (best counts)")
    arguments = parser.parse_args()

    if arguments.trees:
        trees = [(tree, [Path(tree)]) for tree in arguments.trees]
    else:
        trees = [("standard library", standard_library_parts()), ("/usr/include", [Path("/usr/include")])]

    identical = True
    with tempfile.TemporaryDirectory() as directory:
        # An empty working directory: no .gitignore, and the trees' records keep their full paths.
        os.chdir(directory)
        print(f"Python {sys.version.split()[0]}")
        for name, parts in trees:
            identical &= compare_tree(name, parts, arguments.repeat)
        pathological(directory, arguments.repeat)
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
