"""Plain-Python unstaged changes: the baseline of the untracked-files benchmark and the reference
of the tests.

Every untracked file is shown the straightforward way, by one git run per file
(`git -c core.autocrlf=false diff --no-index -- /dev/null <file>`), with the same notes for large,
binary and missing files, the same rendering of symbolic links, and the same rendering from the
file's text when git's output is not UTF-8, so that its text and the native module's can be
compared byte for byte.
"""

import difflib
import os
import subprocess

MAX_NEW_FILE_BYTES = 1048576
BINARY_PROBE_BYTES = 4096
HEADING = "# 未跟踪的新文件列表:"
_ESCAPES = {"a": "\a", "b": "\b", "t": "\t", "n": "\n", "v": "\v", "f": "\f", "r": "\r"}


def _plain_diff_environment() -> dict:
    """The environment in which git writes its diff plainly: no colour, no outside diff program,
    submodules as their commit lines."""
    environment = dict(os.environ)
    environment.pop("GIT_EXTERNAL_DIFF", None)
    count = int(environment.get("GIT_CONFIG_COUNT") or 0)
    for key, value in (("color.diff", "never"), ("diff.submodule", "short")):
        environment["GIT_CONFIG_KEY_%d" % count] = key
        environment["GIT_CONFIG_VALUE_%d" % count] = value
        count += 1
    environment["GIT_CONFIG_COUNT"] = str(count)
    return environment


def _git(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["git", *args], cwd=os.getcwd(), capture_output=True, text=True, encoding="utf-8")


def _git_diff(*args: str) -> str:
    """git's diff as text: only "\r\n" becomes "\n", a lone "\r" stays where git's counts left it."""
    output = subprocess.run(["git", *args], cwd=os.getcwd(), capture_output=True,
                            env=_plain_diff_environment(), stdin=subprocess.DEVNULL).stdout
    return output.decode("utf-8").replace("\r\n", "\n")


def unquote(name: str) -> bytes:
    """A name as `git ls-files` prints it, as the path's bytes."""
    if len(name) < 2 or not (name.startswith('"') and name.endswith('"')):
        return name.encode("utf-8", "surrogateescape")
    path = bytearray()
    quoted = name[1:-1]
    i = 0
    while i < len(quoted):
        c = quoted[i]
        if c != "\\" or i + 1 == len(quoted):
            path += c.encode("utf-8")
            i += 1
            continue
        escaped = quoted[i + 1]
        if escaped in _ESCAPES:
            path += _ESCAPES[escaped].encode()
            i += 2
        elif escaped in "0123" and len(quoted[i + 2:i + 4]) == 2 and all(d in "01234567" for d in quoted[i + 2:i + 4]):
            path.append(int(quoted[i + 1:i + 4], 8))
            i += 4
        else:
            path += escaped.encode("utf-8")
            i += 2
    return bytes(path)


def _rendered_lines(to_name: str, lines) -> str:
    return "\n".join(difflib.unified_diff([], lines, "/dev/null", to_name, lineterm=""))


def _link_entry(name: str, path: bytes) -> str:
    target = os.readlink(path).decode("utf-8", "backslashreplace")
    lines = [line for line in target.split("\n") if line]
    return ("diff --git a/%s b/%s\nnew file mode 120000\n" % (name, name) + _rendered_lines("b/" + name, lines)
            + "\n\\ No newline at end of file")


def _text_entry(name: str, path: bytes) -> str:
    with open(path, "rb") as f:
        content = f.read().decode("utf-8", "backslashreplace").replace("\r\n", "\n").replace("\r", "\n")
    rendered = _rendered_lines(name, content.splitlines())
    if rendered.strip():
        return "diff --git a/%s b/%s\nnew file mode 100644\n" % (name, name) + rendered
    return "diff --git a/%s b/%s\n--- /dev/null\n+++ b/%s\n" % (name, name, name)


def untracked_entry(name: str):
    """The entry of one untracked file, or None when the name denotes no path."""
    try:
        path = unquote(name)
        if not os.path.lexists(path):
            return None
        if os.path.islink(path):
            return _link_entry(name, path)
        if os.path.isfile(path) and os.path.getsize(path) > MAX_NEW_FILE_BYTES:
            return "# 新文件(过大，跳过diff): " + name
        with open(path, "rb") as f:
            if b"\0" in f.read(BINARY_PROBE_BYTES):
                return "# 新文件(二进制，跳过diff): " + name
        try:
            # "-" as "./-": git takes a bare "-" for its standard input.
            shown = _git_diff("-c", "core.autocrlf=false", "diff", "--no-index", "--", "/dev/null",
                              "./-" if path == b"-" else os.fsdecode(path))
            if shown.strip():
                return shown.strip()
        except UnicodeDecodeError:
            pass
        return _text_entry(name, path)
    except OSError as error:
        return "# 新文件: %s (生成diff失败: %s)" % (name, error)


def unstaged_changes() -> str:
    """What `get_unstaged_changes` returns in a repository where git succeeds."""
    diff = _git_diff("diff")
    listing = _git("ls-files", "--others", "--exclude-standard").stdout
    parts = [diff] if diff.strip() else []
    if listing.strip():
        names = [name for name in listing.split("\n") if name]
        parts.append(HEADING)
        parts.extend("#   " + name for name in names)
        for name in names:
            entry = untracked_entry(name)
            if entry is not None:
                parts.append(entry)
    return "\n".join(parts)
