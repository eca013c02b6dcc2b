"""Plain-Python project listing and project tree of the prompt assistant: the baseline of the
benchmark and the reference of the tests.

It follows the same rules as the native `query_booster` engine (the `.gitignore` loader through
`pathspec`, the walk that prunes ten fixed directory names and the directories the `.gitignore`
matches, the comments of the first three records cut to 100 characters, the definitions of eight
language families run by the interpreter's `re`, the listing sorted by path, the tree with its
box-drawing connectors), written the straightforward way, so that both can be run on the same
tree and their output compared. Entries that are no regular file are never opened; the tree draws
a directory inside itself (a link cycle), the target of a second link to it, or a link that leads
outside the project or into a directory the tree leaves out, without its contents; a directory below the project that cannot be opened
is passed over; names that are not UTF-8 are written with their stray bytes escaped, and control
characters in names as the interpreter's string escapes write them.
"""

import os
import re

from reference.plain_docs_listing import PlainDocsListing

DEFAULT_IGNORES = {".git", ".svn", ".hg", "node_modules", "__pycache__", ".pytest_cache", ".tox", ".venv",
                   "venv", "env"}

C_EXCLUDED = {"if", "while", "for", "switch", "return", "sizeof", "typedef"}

# suffixes -> (class-like, function-like, flags)
FAMILIES = [
    ({".py"}, r"^\s*class\s+(\w+)", r"^\s*def\s+(\w+)", re.MULTILINE),
    ({".js", ".ts", ".jsx", ".tsx"}, r"(?:class|interface)\s+(\w+)",
     r"(?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\([^)]*\)\s*=>))", 0),
    ({".java"}, r"(?:class|interface|enum)\s+(\w+)",
     r"(?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\)\s*\{", 0),
    ({".cs"}, r"(?:class|interface|struct|enum)\s+(\w+)",
     r"(?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\)", 0),
    ({".php"}, r"(?:class|interface|trait)\s+(\w+)", r"function\s+(\w+)\s*\(", 0),
    ({".go"}, r"type\s+(\w+)\s+(?:struct|interface)", r"func\s+(?:\([^)]*\)\s+)?(\w+)\s*\(", 0),
    ({".rs"}, r"(?:struct|trait|enum)\s+(\w+)", r"fn\s+(\w+)\s*[<(]", 0),
    ({".c", ".cpp", ".cc", ".cxx", ".h", ".hpp"}, r"(?:class|struct)\s+(\w+)",
     r"[\w:<>*&\s]+\s+(\w+)\s*\([^)]*\)\s*(?:\{|;)", 0),
]
COMPILED = [(suffixes, re.compile(cls, flags), re.compile(func, flags)) for suffixes, cls, func, flags in FAMILIES]


def extract_definitions(file_path):
    suffix = file_path.suffix.lower()
    candidates = []
    try:
        if not file_path.is_file():
            return []
        with open(file_path, encoding="utf-8", errors="ignore") as handle:
            content = handle.read()
        for suffixes, class_like, function_like in COMPILED:
            if suffix not in suffixes:
                continue
            candidates += class_like.findall(content)
            for match in function_like.findall(content):
                if isinstance(match, tuple):
                    match = match[0] or match[1]
                if suffix in (".c", ".cpp", ".cc", ".cxx", ".h", ".hpp") and match in C_EXCLUDED:
                    continue
                candidates.append(match)
    except Exception:
        pass
    return list(dict.fromkeys(candidates))[:20]


CONTROL_ESCAPES = {"\t": "\\t", "\n": "\\n", "\r": "\\r"}


def escaped_control(character):
    """A control character as the interpreter's string escapes write it ("\\u0085" for C1, so
    that it never reads as the escape of a stray byte); any other character as it is."""
    code = ord(character)
    if character in CONTROL_ESCAPES:
        return CONTROL_ESCAPES[character]
    if code < 0x20 or code == 0x7F:
        return "\\x%02x" % code
    if 0x80 <= code <= 0x9F:
        return "\\u%04x" % code
    return character


def sent_name(name):
    """A file name as the AI service gets it: bytes that are not UTF-8 and control characters
    escaped."""
    text = os.fsencode(name).decode("utf-8", "backslashreplace")
    return "".join(escaped_control(character) for character in text)


class PlainQueryBooster(PlainDocsListing):
    """The listing and the tree of the working directory, with `harvester` for the comments."""

    def _kept_directories(self, rel_root, dirs):
        dirs = [d for d in dirs if d not in DEFAULT_IGNORES]
        if self.gitignore_spec is not None:
            dirs = [d for d in dirs if not self.gitignore_spec.match_file(str(rel_root / d))]
        return dirs

    def _definitions(self, full_path):
        return extract_definitions(full_path)

    def _get_file_list(self):
        return sorted(super()._get_file_list(), key=lambda info: info["path"])

    def _generate_project_tree(self):
        lines = [sent_name(self.current_dir.name) + "/"]
        ancestors = [self._identity(self.current_dir)]
        through_link = set()
        real_root = os.path.realpath(self.current_dir)

        def leads_inside(link):
            real = os.path.realpath(link)
            if real == real_root:
                return True
            if not real.startswith(real_root.rstrip("/") + "/"):
                return False
            # Only into a directory the tree itself shows.
            parts = os.path.relpath(real, real_root).split(os.sep)
            for depth in range(1, len(parts) + 1):
                if parts[depth - 1] in DEFAULT_IGNORES:
                    return False
                if self.gitignore_spec is not None and self.gitignore_spec.match_file("/".join(parts[:depth])):
                    return False
            return True

        def add_items(directory, prefix="", relative=""):
            # `relative`: where the directory really lies, by which its entries are judged.
            try:
                items = sorted(directory.iterdir(), key=lambda x: (not x.is_dir(), x.name))
                items = [item for item in items if item.name not in DEFAULT_IGNORES]
                if self.gitignore_spec is not None:
                    items = [item for item in items
                             if not self.gitignore_spec.match_file(relative + item.name)]
                for i, item in enumerate(items):
                    is_last = i == len(items) - 1
                    is_dir = item.is_dir()
                    lines.append(prefix + ("└── " if is_last else "├── ") + sent_name(item.name) +
                                 ("/" if is_dir else ""))
                    if not is_dir:
                        continue
                    identity = self._identity(item)
                    if identity in ancestors:
                        continue  # a link cycle
                    inner = relative + item.name + "/"
                    if item.is_symlink():
                        if not leads_inside(item):
                            continue
                        if identity in through_link:
                            continue  # already drawn through another link
                        through_link.add(identity)
                        inner = os.path.relpath(os.path.realpath(item), real_root) + "/"
                    ancestors.append(identity)
                    add_items(item, prefix + ("    " if is_last else "│   "), inner)
                    ancestors.pop()
            except PermissionError:
                pass
            except OSError:
                if directory == self.current_dir:
                    raise

        add_items(self.current_dir)
        return "\n".join(lines)

    @staticmethod
    def _identity(path):
        st = os.stat(path)
        return st.st_dev, st.st_ino
