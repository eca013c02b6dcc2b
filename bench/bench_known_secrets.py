"""What knowing the key in use and the home folder's stores costs a request, against another build.

On the standard library laid out as a git repository (trees.py defines it), with a home folder
that holds every credential store and a settings file, and a key of a hosted service in
AI_API_KEY, each side runs as a whole process (start-up, import, work, output file):

1. the prompt assistant's listing (`QueryBooster()._get_file_list()`);
2. a reading of eight chosen files (`_read_files_content`), as one request of the assistant does.

The other side is the same programs under another interpreter whose modules are another build
(`--baseline`, say the virtual environment of the previous main), with the floor (`cat` of the
files listed) beside them. Both sides must give the same output. Every side gets the same
number of runs, in alternating rounds; medians are reported, CPU beside wall.

    python bench/bench_known_secrets.py --baseline /path/to/other/.venv/bin/python [--runs N]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import trees  # noqa: E402
from timing import (FLOOR, NATIVE, PLAIN, Side, add_run_arguments, floor_command,  # noqa: E402
                    machine_summary, measure_processes, print_identical, print_process_table,
                    write_file_list)

KEY = "sk-proj-7fQ2xLm9Kd4Rt8Wz1Bn6Yc3V"

WRITE = """
with open(sys.argv[1], "w", encoding="utf-8") as out:
    json.dump(result, out, ensure_ascii=False)
"""
PROGRAMS = {
    "listing": "import json, sys\nimport query_booster\n"
               "result = query_booster.QueryBooster()._get_file_list()\n",
    "reading": "import json, sys\nimport query_booster\n"
               "result = query_booster.QueryBooster()._read_files_content(json.loads(sys.argv[2]))\n",
}


def make_home(root):
    """A home folder with the stores a developer's tools keep, and the assistant's settings."""
    files = [".ssh/id_ed25519", ".ssh/config", ".gnupg/pubring.kbx", ".config/gh/hosts.yml",
             ".config/gcloud/credentials.db", ".azure/msal_token_cache.json", ".netrc",
             ".aws/credentials", ".kube/config", ".docker/config.json", ".bash_history"]
    for name in files:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("token\n")
    settings = root / ".config/zevo/config"
    settings.parent.mkdir(parents=True, exist_ok=True)
    settings.write_text("AI_API_KEY=%s\nAI_API_URL=https://api.example.com/v1\n" % KEY)


def make_repository(tree):
    """The tree as a repository, everything committed (once; kept between runs)."""
    if (tree / ".git").exists():
        return
    env = dict(os.environ, **trees.GIT_ENVIRONMENT)
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "tree"]):
        subprocess.run(["git", *command], cwd=tree, env=env, check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--baseline", required=True, help="the other build's interpreter")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "zevo-bench-known-secrets"),
                        help="where the tree is laid out and kept between runs of the script")
    add_run_arguments(parser)
    options = parser.parse_args()
    print(machine_summary())

    work = Path(options.work)
    work.mkdir(parents=True, exist_ok=True)
    tree = trees.standard_library(work, writable=True).path
    make_repository(tree)
    home = Path(tempfile.mkdtemp(prefix="home-", dir=work))
    try:
        make_home(home)
        compare(options, tree, home, work)
    finally:
        shutil.rmtree(home)


def compare(options, tree, home, work):
    env = dict(os.environ, HOME=str(home), AI_API_KEY=KEY, **trees.GIT_ENVIRONMENT)

    sources = sorted(str(path.relative_to(tree)) for path in tree.rglob("*.py") if ".git" not in path.parts)
    chosen = sources[:: max(1, len(sources) // 8)][:8]
    listed = write_file_list(sources, work / "listed-files")
    output = work / "output.json"

    def collect(run):
        return output.read_text(encoding="utf-8")

    for name in ("listing", "reading"):
        program = PROGRAMS[name] + WRITE
        arguments = [str(output), json.dumps(chosen)]
        sides = [
            Side("this build", [sys.executable, "-c", program, *arguments], cwd=tree, env=env,
                 role=NATIVE, collect=collect),
            Side("baseline", [options.baseline, "-c", program, *arguments], cwd=tree, env=env,
                 role=PLAIN, collect=collect),
            Side("floor (cat)", floor_command(listed), cwd=tree, env=env, role=FLOOR),
        ]
        measure_processes(sides, options.runs)
        print_process_table(f"{name} of {len(sources):,} sources", sides)
        print_identical("outputs", sides[0].output == sides[1].output)


if __name__ == "__main__":
    main()
