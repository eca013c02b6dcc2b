"""Round trip of real source trees through the comment extraction and the injection.

Each tree is copied to a temporary project, its comments are extracted into the store and
written back, and every file is then checked with its language's own parser or compiler: a file
that was accepted before must be accepted after, with the same meaning apart from its comments,
the same mode, the same number of lines, and every directive comment unchanged. What changed
meaning is printed; the script exits with status 1 when anything did.

The trees are whatever the machine has: the interpreter's standard library (the directory
bench/trees.py names), the system's C headers, Go's standard library, Rust crates in Cargo's registry, Ruby's library, Elixir's
library, zsh's functions, Node's modules, Objective-C and OpenCL files under /usr.

    python bench/round_trip_injection.py [--limit FILES] [--only NAME ...]

Meaning is compared, where the language offers a way, as the program without its comments:
Python's syntax tree, Ruby's (Ripper), Elixir's quoted form, Go's tokens (directives kept among
them), C's text after the preprocessor drops comments. Other languages are checked by their
syntax check alone (Rust: rustfmt; shell: `sh -n`/`zsh -n`; JavaScript: `node --check`).
"""

import argparse
import ast
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import trees as tree_definitions  # noqa: E402
from remark_harvester import RemarkHarvester  # noqa: E402
from remark_planter import RemarkPlanter  # noqa: E402

# Lines whose comment a compiler or tool reads: each must come back unchanged. Encoding and
# other magic comments count only in a file's first two lines.
DIRECTIVE = re.compile(r"^\s*(//go:|// ?\+build|//line |///|//!|#\s*(type:|noqa|pylint:)|---@|--\s*[|^])")
HEAD_DIRECTIVE = re.compile(r"^\s*#.*(-\*-|frozen_string_literal:|coding[:=])")

GO_TOKENS = r'''
package main

import (
	"crypto/sha256"
	"fmt"
	"go/scanner"
	"go/token"
	"os"
	"strings"
)

// Prints, per file, a digest of its tokens without comments (directive comments kept), or
// REJECTED when the scanner finds an error.
func main() {
	for _, path := range os.Args[1:] {
		src, err := os.ReadFile(path)
		if err != nil {
			fmt.Println(path, "REJECTED")
			continue
		}
		fset := token.NewFileSet()
		file := fset.AddFile(path, -1, len(src))
		var s scanner.Scanner
		failed := false
		s.Init(file, src, func(token.Position, string) { failed = true }, scanner.ScanComments)
		h := sha256.New()
		for {
			_, tok, lit := s.Scan()
			if tok == token.EOF {
				break
			}
			if tok == token.COMMENT {
				if !(strings.HasPrefix(lit, "//go:") || strings.HasPrefix(lit, "// +build") || strings.HasPrefix(lit, "//line ")) {
					continue
				}
			}
			fmt.Fprintf(h, "%d %q\n", tok, lit)
		}
		if failed {
			fmt.Println(path, "REJECTED")
		} else {
			fmt.Printf("%s %x\n", path, h.Sum(nil))
		}
	}
}
'''

RUBY_TREES = r'''
require "ripper"
require "digest"
$stdin.each_line do |line|
  path = line.chomp
  sexp = begin
    Ripper.sexp(File.read(path, encoding: "utf-8"))
  rescue StandardError
    nil
  end
  puts "#{path} #{sexp ? Digest::SHA256.hexdigest(sexp.inspect) : 'REJECTED'}"
end
'''

ELIXIR_TREES = r'''
IO.stream(:stdio, :line)
|> Enum.each(fn line ->
  path = String.trim_trailing(line, "\n")
  result =
    case Code.string_to_quoted(File.read!(path), columns: false) do
      {:ok, quoted} -> :crypto.hash(:sha256, :erlang.term_to_binary(quoted)) |> Base.encode16()
      _ -> "REJECTED"
    end
  IO.puts("#{path} #{result}")
end)
'''


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def python_meaning(paths):
    out = {}
    for path in paths:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                out[path] = digest(ast.dump(ast.parse(Path(path).read_bytes())))
        except (SyntaxError, ValueError):
            out[path] = None
    return out


def batch(command, paths, stdin=True):
    """Runs a checker that answers "path digest" per line for many files at once."""
    out = {path: None for path in paths}
    for start in range(0, len(paths), 500):
        chunk = paths[start:start + 500]
        if stdin:
            done = subprocess.run(command, input="\n".join(chunk) + "\n", capture_output=True, text=True)
        else:
            done = subprocess.run(command + chunk, capture_output=True, text=True)
        for line in done.stdout.splitlines():
            path, _, value = line.rpartition(" ")
            if path in out:
                out[path] = None if value == "REJECTED" else value
    return out


def per_file(command, paths, read_output=False):
    """Runs a checker once per file: its output (or just acceptance) is the meaning."""
    out = {}
    for path in paths:
        done = subprocess.run(command + [path], capture_output=True, text=True)
        if done.returncode != 0:
            out[path] = None
        else:
            out[path] = digest(" ".join(done.stdout.split())) if read_output else "accepted"
    return out


class Checkers:
    def __init__(self, work):
        self.go_tool = None
        if shutil.which("go"):
            source = Path(work) / "gotokens" / "main.go"
            source.parent.mkdir()
            source.write_text(GO_TOKENS)
            binary = source.parent / "gotokens"
            if subprocess.run(["go", "build", "-o", str(binary), str(source)], capture_output=True,
                              env=dict(os.environ, GOCACHE=str(Path(work) / "gocache"), GO111MODULE="off")).returncode == 0:
                self.go_tool = str(binary)

    def meaning(self, language, paths):
        if not paths:
            return {}
        if language == "python":
            return python_meaning(paths)
        if language in ("c", "cpp") and shutil.which("cpp"):
            return per_file(["cpp", "-fpreprocessed", "-P", "-w", "-x", "c++" if language == "cpp" else "c"],
                            paths, read_output=True)
        if language == "ruby" and shutil.which("ruby"):
            return batch(["ruby", "-e", RUBY_TREES], paths)
        if language == "elixir" and shutil.which("elixir"):
            return batch(["elixir", "-e", ELIXIR_TREES], paths)
        if language == "go" and self.go_tool:
            return batch([self.go_tool], paths, stdin=False)
        if language == "rust" and shutil.which("rustfmt"):
            return per_file(["rustfmt", "--edition", "2021", "--emit", "stdout"], paths)
        if language == "shell":
            zsh = [p for p in paths if p.endswith(".zsh")]
            other = [p for p in paths if not p.endswith(".zsh")]
            out = per_file(["zsh", "-n"], zsh) if shutil.which("zsh") else {}
            out.update(per_file(["sh", "-n"], [p for p in other if p.endswith(".sh")]))
            return out
        if language in ("javascript",) and shutil.which("node"):
            return per_file(["node", "--check"], paths)
        return {}


def trees():
    """(name, root, rename) of every tree the machine has; `rename` gives a copied file its name."""
    found = []
    found.append(("python-stdlib", tree_definitions.standard_library_source(), None))
    found.append(("c-headers", Path("/usr/include"), None))
    for root in sorted(glob.glob("/usr/lib/go-*/src")) + sorted(glob.glob("/usr/local/go/src")):
        found.append(("go-stdlib", Path(root), None))
    for root in sorted(glob.glob(os.path.expanduser("~/.cargo/registry/src/*"))):
        found.append(("rust-crates", Path(root), None))
    for root in sorted(glob.glob("/usr/lib/ruby/[0-9]*")):
        found.append(("ruby-lib", Path(root), None))
    for root in ["/usr/lib/elixir/lib", "/usr/lib/elixir"]:
        if Path(root).is_dir():
            found.append(("elixir-lib", Path(root), None))
            break
    if Path("/usr/share/zsh/functions").is_dir():
        # zsh's function files have no suffix: they are copied as ".zsh" files.
        found.append(("zsh-functions", Path("/usr/share/zsh/functions"),
                      lambda name: name if "." in name[1:] else name + ".zsh"))
    for root in ["/usr/share/nodejs", "/usr/lib/node_modules"]:
        if Path(root).is_dir():
            found.append(("javascript", Path(root), None))
    return [tree for tree in found if tree[1].is_dir()]


def copy_tree(root, target, rename, limit):
    """Copies up to `limit` files with a known suffix; links are copied as links."""
    suffixes = RemarkHarvester.SUPPORTED_EXTENSIONS
    copied = 0
    for directory, dirs, files in os.walk(root, followlinks=True):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "dist-packages", "testdata"))
        for name in sorted(files):
            new_name = rename(name) if rename else name
            if Path(new_name).suffix.lower() not in suffixes:
                continue
            source = Path(directory, name)
            destination = target / Path(directory).relative_to(root) / new_name
            destination.parent.mkdir(parents=True, exist_ok=True)
            try:
                if source.is_symlink():
                    os.symlink(os.readlink(source), destination)
                else:
                    shutil.copy2(source, destination)
            except OSError:
                continue
            copied += 1
            if copied >= limit:
                return copied
    return copied


def snapshot(project):
    files = {}
    for path in project.rglob("*"):
        if path.is_file() and not path.is_symlink() and ".zevo" not in path.parts:
            data = path.read_bytes()
            files[str(path)] = (data, path.stat().st_mode)
    return files


def directive_lines(data):
    text = data.decode("utf-8", "replace").splitlines()
    return [(n, line) for n, line in enumerate(text)
            if DIRECTIVE.match(line) or (n < 2 and HEAD_DIRECTIVE.match(line))]


def round_trip(name, root, rename, limit, checkers, work):
    project = Path(work) / name
    project.mkdir()
    count = copy_tree(root, project, rename, limit)
    before = snapshot(project)
    by_language = {}
    for path in before:
        language = RemarkHarvester()._get_language(Path(path))
        if language:
            by_language.setdefault(language, []).append(path)
    meaning_before = {lang: checkers.meaning(lang, paths) for lang, paths in by_language.items()}

    os.chdir(project)
    records = RemarkHarvester().scan_directory()
    stats = RemarkPlanter().inject_comments(records)
    os.chdir(work)

    after = snapshot(project)
    changed = [path for path in before if after.get(path, (None,))[0] != before[path][0]]
    problems = []
    for path in changed:
        old, new = before[path], after[path]
        if old[1] != new[1]:
            problems.append((path, "mode changed"))
        if len(old[0].splitlines()) != len(new[0].splitlines()):
            problems.append((path, "line count changed"))
        if directive_lines(old[0]) != directive_lines(new[0]):
            problems.append((path, "a directive comment changed"))
    for language, paths in by_language.items():
        rewritten = [p for p in paths if p in changed]
        meaning_after = checkers.meaning(language, rewritten)
        for path in rewritten:
            was = meaning_before[language].get(path)
            now = meaning_after.get(path)
            if was is not None and now != was:
                problems.append((path, "meaning changed" if now else "rejected after the rewrite"))
    print(f"{name}: {count} files copied from {root}, {len(records)} with comments, {len(changed)} rewritten, "
          f"{stats['comments_injected']} comments written, {len(stats['errors'])} lines left and reported, "
          f"checked: {', '.join(sorted(l for l in by_language if meaning_before[l])) or 'nothing'}")
    for path, problem in problems:
        print(f"  {problem}: {Path(path).relative_to(project)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=int, default=2000, help="files copied per tree")
    parser.add_argument("--only", nargs="*", help="names of the trees to run")
    options = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as work:
        checkers = Checkers(work)
        for name, root, rename in trees():
            if options.only and name not in options.only:
                continue
            problems += round_trip(name, root, rename, options.limit, checkers, work)
    print(json.dumps({"meaning_changed": len(problems)}))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
