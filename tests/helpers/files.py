"""Files written for a test."""

import atexit
import shutil
import tempfile
from pathlib import Path


def write(path, data):
    """Write ``data`` (text as UTF-8, or bytes) to ``path``, parent folders created; returns the path."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path


_COPIES = {}


def outside_work_trees(tree):
    """``tree`` itself when no git work tree holds it; else a copy of it made once for the session,
    in a temporary folder outside every work tree, its ``site-packages`` and ``__pycache__``
    folders left out. Inside a work tree git decides what is ignored: a pyenv clone keeps its
    interpreters, standard libraries included, in a folder it ignores."""
    tree = Path(tree)
    if not any((folder / ".git").exists() or (folder / ".git").is_symlink() for folder in [tree, *tree.parents]):
        return tree
    if tree not in _COPIES:
        folder = Path(tempfile.mkdtemp(prefix="zevo-tree-"))
        atexit.register(shutil.rmtree, folder, True)
        _COPIES[tree] = Path(shutil.copytree(tree, folder / tree.name, symlinks=True,
                                             ignore=shutil.ignore_patterns("__pycache__", "site-packages")))
    return _COPIES[tree]
