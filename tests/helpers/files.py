"""Files written for a test."""

from pathlib import Path


def write(path, data):
    """Write ``data`` (text as UTF-8, or bytes) to ``path``, parent folders created; returns the path."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path
