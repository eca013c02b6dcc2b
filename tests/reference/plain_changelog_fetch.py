"""The changelog's records fetched the plain way: one `git log` per selected number, each walking
from HEAD. The reference that the entry writer's fetch is compared with."""

import subprocess

LOG_FORMAT = "--pretty=format:%H|%an|%ae|%ad|%s"


def per_number_records(numbers):
    """The records of the commits numbered `numbers` (1 the newest), newest first; a number whose
    output makes no record is left out."""
    records = []
    for number in sorted(set(numbers)):
        done = subprocess.run(["git", "log", LOG_FORMAT, "--date=iso", "--skip=%d" % (number - 1), "--max-count=1"],
                              capture_output=True, check=True)
        # Decoded without universal line ends: a carriage return in a subject is part of it.
        parts = done.stdout.decode("utf-8").strip().split("|", 4)
        if len(parts) == 5:
            records.append(dict(zip(["hash", "author", "email", "date", "message"], parts)))
    return records


def selection_numbers(text):
    """The numbers of a selection of plain numbers and ranges such as "1-3 5"."""
    numbers = []
    for piece in text.split():
        first, _, last = piece.partition("-")
        numbers.extend(range(int(first), int(last or first) + 1))
    return numbers
