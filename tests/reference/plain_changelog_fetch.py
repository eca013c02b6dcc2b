"""The changelog's records fetched the plain way: one `git log` per selected number, each walking
from HEAD. The reference that the entry writer's fetch is compared with."""

import subprocess

# The five fields separated by NUL, which none of them holds.
LOG_FORMAT = "--pretty=format:%H%x00%an%x00%ae%x00%ad%x00%s"
FIELDS = ["hash", "author", "email", "date", "message"]


def per_number_records(numbers):
    """The records of the commits numbered `numbers` (1 the newest), newest first; a number whose
    output makes no record is left out."""
    records = []
    for number in sorted(set(numbers)):
        done = subprocess.run(["git", "log", LOG_FORMAT, "--date=iso", "--skip=%d" % (number - 1), "--max-count=1"],
                              capture_output=True, check=True)
        # Decoded without universal line ends: a carriage return in a subject is part of it; bytes
        # that are not UTF-8 written as "\xNN". The record is trimmed at its two ends.
        parts = done.stdout.decode("utf-8", "backslashreplace").split("\0")
        if len(parts) == len(FIELDS):
            parts[0], parts[-1] = parts[0].strip(), parts[-1].rstrip()
            records.append(dict(zip(FIELDS, parts)))
    return records


def selection_numbers(text):
    """The numbers of a selection of plain numbers and ranges such as "1-3 5"."""
    numbers = []
    for piece in text.split():
        first, _, last = piece.partition("-")
        numbers.extend(range(int(first), int(last or first) + 1))
    return numbers
