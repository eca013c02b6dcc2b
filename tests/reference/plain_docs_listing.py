"""Plain-Python project listing of the documentation generator: the baseline of the benchmark
and the reference of the tests.

It follows the same rules as the native `docs_writer` listing (the `.gitignore` loader through
`pathspec`, the walk with its pruned directories, the comments of the first three records cut to
100 characters, the definition expressions run by the interpreter's `re`), written the
straightforward way, so that both can be run on the same tree and their output compared.
Entries that are no regular file are listed with their path alone and never opened.
"""

import os
import re
from pathlib import Path

import pathspec

PRUNED_DIRECTORIES = {"node_modules", "__pycache__", "venv", "env", "dist", "build"}

PY_CLASS = re.compile(r"^class\s+(\w+)", re.MULTILINE)
PY_FUNCTION = re.compile(r"^def\s+(\w+)", re.MULTILINE)
JS_CLASS = re.compile(r"class\s+(\w+)")
JS_FUNCTION = re.compile(
    r"(?:function\s+(\w+)|const\s+(\w+)\s*=\s*(?:async\s*)?\(|export\s+(?:async\s+)?function\s+(\w+))")


def load_gitignore(directory):
    """The matcher of `<directory>/.gitignore`, or None; raises what loading it raises."""
    path = Path(directory) / ".gitignore"
    if not path.exists():
        return None
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().splitlines()
    patterns = [line for line in lines if line.strip() and not line.strip().startswith("#")]
    return pathspec.PathSpec.from_lines("gitwildmatch", patterns)


def extract_definitions(file_path):
    definitions = []
    suffix = file_path.suffix.lower()
    try:
        if not file_path.is_file():
            return []
        with open(file_path, encoding="utf-8", errors="ignore") as handle:
            content = handle.read()
        if suffix == ".py":
            definitions += ["class " + m.group(1) for m in PY_CLASS.finditer(content)]
            definitions += ["def " + m.group(1) + "()" for m in PY_FUNCTION.finditer(content)]
        elif suffix in (".js", ".ts", ".jsx", ".tsx"):
            definitions += ["class " + m.group(1) for m in JS_CLASS.finditer(content)]
            for match in JS_FUNCTION.finditer(content):
                name = match.group(1) or match.group(2) or match.group(3)
                if name:
                    definitions.append("function " + name + "()")
    except Exception:
        pass
    return definitions[:10]


class PlainDocsListing:
    """The listing of the working directory, with `harvester` for the comments."""

    def __init__(self, harvester, supported_extensions):
        self.current_dir = Path.cwd()
        self.gitignore_spec = load_gitignore(self.current_dir)
        self.remark_harvester = harvester
        self.supported_extensions = supported_extensions

    def _kept_directories(self, rel_root, dirs):
        """The subdirectories of `rel_root` that the walk enters."""
        return [d for d in dirs if not d.startswith(".") and d not in PRUNED_DIRECTORIES]

    def _definitions(self, full_path):
        return extract_definitions(full_path)

    def _get_file_list(self):
        file_list = []
        for root, dirs, files in os.walk(self.current_dir):
            rel_root = Path(root).relative_to(self.current_dir)
            dirs[:] = self._kept_directories(rel_root, dirs)
            for name in files:
                rel_path = rel_root / name
                if self.gitignore_spec is not None and self.gitignore_spec.match_file(str(rel_path)):
                    continue
                full_path = self.current_dir / rel_path
                info = {"path": str(rel_path)}
                if Path(name).suffix.lower() in self.supported_extensions and full_path.is_file():
                    record = self.remark_harvester.extract_comments_from_file(full_path)
                    if record and record.get("comments"):
                        info["comments"] = [c["content"][:100] for c in record["comments"][:3]]
                    definitions = self._definitions(full_path)
                    if definitions:
                        info["definitions"] = definitions
                file_list.append(info)
        return file_list
