"""The processes a run left behind: those still running in a folder once whatever was killed there
has had the time to finish dying.

A process killed with SIGKILL leaves /proc only once the kernel has torn it down, which on a busy
processor takes a while after the kill (it shows in state R, already handed to pid 1). So a look
right after a run returns may see a process that is dying; the look waits for each process it
finds to be gone or a zombie (dead, waiting to be reaped: in a container whose pid 1 does not
reap, an orphan stays one for good), up to a bound that only a process left running reaches.
"""

import os
import time

# Long beyond any teardown, however loaded the machine: only a process left running waits it out.
BOUND_SECONDS = 60.0


def _running_in(folder):
    """The processes not yet dead whose working folder lies in `folder`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % entry)
            with open("/proc/%s/stat" % entry) as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:  # gone, or past the point where its folder can be read
            continue
        if state not in ("Z", "X") and (cwd == folder or cwd.startswith(folder + "/")):
            found.append(entry)
    return found


def left_running_in(folder):
    """The numbers of the processes whose working folder lies in `folder` that are still running
    once every process found there has ended or the bound has passed: [] when none was left."""
    folder = str(folder)
    deadline = time.monotonic() + BOUND_SECONDS
    while True:
        found = _running_in(folder)
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.01)  # a poll of the processes themselves, never the wait that decides
