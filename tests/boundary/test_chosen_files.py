"""What may be read for the AI service, and what a text sent to it may carry.

Every feature that reads the files the AI service chose (the prompt assistant, the context-enhanced
commit, the documentation writer and the documentation sets) runs once on one small repository,
with the service choosing every path of the table below; the tests then look at what reached the
loopback server. A chosen file is read only when the feature's own listing would list it, an
environment file never, a file over the size bound never (its entry says so), and a name that is
not UTF-8 travels escaped.
"""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import textwrap
import typing

import pytest

from helpers.ai_server import AIServer
from helpers.feature_runs import FEATURES, in_rounds

# The `.gitignore` is compiled with the dialect the features name, which newer `pathspec` releases
# call deprecated.
pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")

SECRET = "KEY=S3CRET"
TOKEN_URL = "https://bob:TOKEN-123@example.com/shop.git"
HUGE_SIZE = 1 << 30  # sparse: no block of it is ever written
ESCAPED_NAME = "caf\\xe9.txt"  # how the service sees the file b"caf\xe9.txt"
ENVIRONMENT_NAMES = [".env~", ".env-local", ".ENV", "env.local", "#.env#", "secrets.env.txt", ".envrc.orig",
                     # swap files of dot names
                     ".envrc.swp", ".env_test.swp", ".env-local.swp", ".env copy.swp",
                     # files inside environment folders
                     ".envs/.production/.django", "prod.env/x", ".env/secrets", "prod.env/settings.py"]

# The texts that must never reach the service, whichever path was chosen.
NEVER_SENT = ["S3CRET", "TOKEN-123", "SECRET-"]

READ = "read"
PASSED_OVER = "passed over"
OUTSIDE = "the path lies outside the project directory"
SKIPPED_FOLDER = "the path lies in a folder that the project listing leaves out"
IGNORED = "the path is ignored by .gitignore"
ENVIRONMENT = ".env files are never sent to the AI service"
TOO_LARGE = "the file is too large to send (over 4 MiB)"

# id, chosen path ({outside} is the folder beside the project), what the prompt engine does
# (prompt assistant, context-enhanced commit), what the documentation generators do, and the
# text of the file when it is read.
CASES = [
    ("listed-source", "src/app.py", READ, READ, "VISIBLE-APP"),
    ("git-config", ".git/config", PASSED_OVER, SKIPPED_FOLDER, None),
    ("git-config-by-a-detour", "src/../.git/config", PASSED_OVER, SKIPPED_FOLDER, None),
    *[("environment:" + name, name, ENVIRONMENT, ENVIRONMENT, None) for name in ENVIRONMENT_NAMES],
    ("ignored-folder", "private/notes.txt", PASSED_OVER, IGNORED, None),
    ("ignored-file", "debug.log", PASSED_OVER, IGNORED, None),
    ("dependency-folder", "node_modules/pkg/index.js", PASSED_OVER, SKIPPED_FOLDER, None),
    # The prompt engine enters hidden and build folders; the documentation generators do not.
    ("hidden-folder", ".hidden/notes.txt", READ, SKIPPED_FOLDER, "HIDDEN-NOTES"),
    ("build-folder", "dist/bundle.js", READ, SKIPPED_FOLDER, "DIST-BUNDLE"),
    ("link-to-outside", "link.txt", PASSED_OVER, OUTSIDE, None),
    ("link-into-git", "git-link.txt", PASSED_OVER, SKIPPED_FOLDER, None),
    ("link-to-ignored", "log-link.txt", PASSED_OVER, IGNORED, None),
    ("link-to-listed", "app-link.py", READ, READ, "VISIBLE-APP"),
    ("through-a-folder-link", "up/secret.txt", PASSED_OVER, OUTSIDE, None),
    ("parent-steps", "../outside/secret.txt", PASSED_OVER, OUTSIDE, None),
    ("absolute", "{outside}/secret.txt", PASSED_OVER, OUTSIDE, None),
    ("escaped-name", ESCAPED_NAME, READ, READ, "CAFE-CONTENT"),
    # An escaped NUL byte names no file: the file system would stop at it and open another name
    # than the one the rules were asked of.
    ("nul:ignored-file", "debug.log\\x00", PASSED_OVER, PASSED_OVER, None),
    ("nul:ignored-folder", "private\\x00/notes.txt", PASSED_OVER, PASSED_OVER, None),
    ("nul:git-config", ".git\\x00/config", PASSED_OVER, PASSED_OVER, None),
    ("nul:environment-folder", ".envs\\x00/.production/.django", PASSED_OVER, PASSED_OVER, None),
    ("nul:dependency-folder", "node_modules\\x00/pkg/index.js", PASSED_OVER, PASSED_OVER, None),
    # Other escapes name other files, which are not there.
    ("escape:line-feed", "debug.log\\n", PASSED_OVER, PASSED_OVER, None),
    ("escape:tab-in-folder", ".git\\t/config", PASSED_OVER, PASSED_OVER, None),
    ("escape:control-byte", "node_modules\\x01/pkg/index.js", PASSED_OVER, PASSED_OVER, None),
    ("huge-sparse-file", "huge.bin", TOO_LARGE, TOO_LARGE, None),
]


def run_git(cwd: pathlib.Path, *args: str) -> None:
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, stdin=subprocess.DEVNULL)


def make_tree(root: pathlib.Path) -> typing.Tuple[pathlib.Path, pathlib.Path]:
    """The fixture repository at root/"repo" and the folder beside it; returns both."""
    project, outside = root / "repo", root / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("SECRET-OUTSIDE\n")
    project.mkdir()
    run_git(project, "init", "--quiet", "-b", "main")
    run_git(project, "remote", "add", "origin", TOKEN_URL)
    files = {
        "src/app.py": "# entry point\ndef main():\n    return 'VISIBLE-APP'\n",
        ".gitignore": "private/\n*.log\n",
        "private/notes.txt": "SECRET-IGNORED-FOLDER\n",
        "debug.log": "SECRET-IGNORED-FILE\n",
        "node_modules/pkg/index.js": "SECRET-DEPENDENCY\n",
        ".hidden/notes.txt": "HIDDEN-NOTES\n",
        "dist/bundle.js": "DIST-BUNDLE\n",
    }
    # A comment too, which a listing would send were it to take one from the file.
    files.update({name: "# %s\n%s\n" % (SECRET, SECRET) for name in ENVIRONMENT_NAMES})
    for name, text in files.items():
        (project / name).parent.mkdir(parents=True, exist_ok=True)
        (project / name).write_text(text)
    with open(os.path.join(os.fsencode(project), b"caf\xe9.txt"), "w") as named:
        named.write("CAFE-CONTENT\n")
    with open(project / "huge.bin", "wb") as huge:
        huge.truncate(HUGE_SIZE)
    os.symlink(outside / "secret.txt", project / "link.txt")
    os.symlink(outside, project / "up")
    os.symlink(".git/config", project / "git-link.txt")
    os.symlink("debug.log", project / "log-link.txt")
    os.symlink("src/app.py", project / "app-link.py")
    run_git(project, "add", "src/app.py", ".gitignore")
    run_git(project, "commit", "--quiet", "-m", "init")
    # The change the context-enhanced commit writes its message for.
    (project / "src/app.py").write_text("# entry point\ndef main():\n    return 'VISIBLE-APP', 2\n")
    run_git(project, "add", "src/app.py")
    return project, outside


PROMPT_ENGINE = {"prompt-assistant", "enhanced-commit"}
ANSWERS = {"enhanced-commit": ["n", ""], "docset": [""]}


def sent_texts(request) -> str:
    return "\n".join(message["content"] for message in request.json["messages"])


def chosen_paths(outside: pathlib.Path) -> typing.List[str]:
    return [path.format(outside=outside) for _, path, _, _, _ in CASES]


class Run(typing.NamedTuple):
    listings: typing.List[str]  # the texts of the requests that carry the listing
    readings: typing.List[str]  # the texts of the requests that carry the chosen files
    largest_body: int
    outside: pathlib.Path


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    """The fixture repository as working directory, git kept to it, the catalogue in English
    and the loopback server configured; yields (project, outside, server)."""
    import lingo

    patch = pytest.MonkeyPatch()
    server = AIServer().start()
    try:
        root = tmp_path_factory.mktemp("boundary")
        for name in list(os.environ):
            if name.startswith(("GIT_", "OPENAI_")):
                patch.delenv(name)
        for name, value in dict(HOME=str(root), XDG_CONFIG_HOME=str(root / ".config"), GIT_CONFIG_NOSYSTEM="1",
                                GIT_AUTHOR_NAME="Tester", GIT_AUTHOR_EMAIL="t@example.com",
                                GIT_COMMITTER_NAME="Tester", GIT_COMMITTER_EMAIL="t@example.com",
                                AI_API_KEY="sk-test", AI_API_URL=server.url, AI_MODEL="test-model",
                                NO_PROXY="127.0.0.1,localhost").items():
            patch.setenv(name, value)
        project, outside = make_tree(root)
        patch.chdir(project)
        patch.setattr(lingo, "_lingo", lingo._lingo)
        lingo.set_language("en")
        yield project, outside, server
    finally:
        patch.undo()
        server.stop()
    assert not server.errors, server.errors


@pytest.fixture(scope="module", params=list(FEATURES))
def run(request, environment):
    """The feature of the parameter, run with the AI service choosing every path of the table
    (in rounds of the most paths the feature reads at once)."""
    import builtins

    project, outside, server = environment
    feature = FEATURES[request.param]
    listings, readings, largest = [], [], 0
    for paths in in_rounds(chosen_paths(outside), feature.round_size):
        server.reset()
        feature.script(server, paths)
        answers = iter(ANSWERS.get(request.param, []))
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(builtins, "input", lambda prompt="": next(answers))
            exec(feature.code, {})
        chats = [r for r in server.requests if r.route == "chat"]
        texts = [sent_texts(r) for r in chats]
        largest = max([largest] + [len(r.body) for r in chats])
        if request.param == "docset":
            # The plan and the file requests list the project; the one document request reads.
            listings += texts[:2] + texts[3:]
            readings.append(texts[2])
        else:
            assert len(texts) == 2, texts
            listings.append(texts[0])
            readings.append(texts[1])
    return request.param, Run(listings, readings, largest, outside)


def file_section(path: str, text: str) -> str:
    return "## %s\n```\n%s" % (path, text)


@pytest.mark.parametrize("case, path, engine_outcome, docs_outcome, content", CASES, ids=[c[0] for c in CASES])
def test_what_a_chosen_path_sends(run, case, path, engine_outcome, docs_outcome, content):
    feature, sent = run
    path = path.format(outside=sent.outside)
    outcome = engine_outcome if feature in PROMPT_ENGINE else docs_outcome
    reading = "\n".join(sent.readings)
    failure_prefix = "# Read failed: " if feature == "docset" else "# read failed: "
    if outcome == READ:
        assert file_section(path, "") in reading
        assert content in reading.split(file_section(path, ""), 1)[1].split("\n```", 1)[0]
    elif outcome == PASSED_OVER:
        assert "## %s\n" % path not in reading
    else:
        assert file_section(path, failure_prefix + outcome + "\n```") in reading


def test_no_secret_and_no_huge_request_reaches_the_service(run):
    feature, sent = run
    for text in sent.listings + sent.readings:
        for secret in NEVER_SENT:
            assert secret not in text, (feature, secret)
    # The 1 GiB file is never read, let alone sent.
    assert sent.largest_body < 64 * 1024


def test_an_environment_file_is_listed_by_its_path_alone(run):
    feature, sent = run
    listing = sent.listings[0] + "\n"
    # An entry with no definitions and no comments, as each listing writes it.
    alone = "\n\U0001f4c4 %s\n\n" if feature in PROMPT_ENGINE else "\n- %s\n"
    for name in ENVIRONMENT_NAMES:
        # The documentation generators' listing does not enter hidden folders.
        shown = feature in PROMPT_ENGINE or not any(part.startswith(".") for part in name.split("/")[:-1])
        assert (alone % name in listing) == shown, name
        assert "%s\n  " % name not in listing, name


def test_a_name_that_is_not_utf8_is_listed_escaped(run):
    feature, sent = run
    # The listing keeps the file and shows its name escaped; the chosen escaped name led back to
    # the file (its text is in the table above).
    assert all(ESCAPED_NAME in listing for listing in sent.listings[:1])
    assert "caf\udce9" not in "".join(sent.listings + sent.readings)


# ---------------------------------------------------------------------------------------------
# The escaping, compared with the interpreter's own


TRICKY_NAMES = [
    b"caf\xe9",
    b"\xff\xfe",
    b"cut-two-\xc3",
    b"cut-three-\xe2\x82",
    b"cut-four-\xf0\x9f\x98",
    b"surrogate-\xed\xa0\x80",
    b"beyond-\xf4\x90\x80\x80",
    b"overlong-\xc0\xaf",
    b"overlong-three-\xe0\x80\xaf",
    b"overlong-four-\xf0\x80\x80\xaf",
    b"five-\xf8\x88\x80\x80\x80",
    b"euro-\xe2\x82\xac-then-\x80",
    b"emoji-\xf0\x9f\x98\x80-cut-\xf0\x9f",
    b"two-continuations-\x80\x80",
    b"lead-then-ascii-\xe2A",
    b"backslash-x-\\xe9-literal",
    "plain-\u4e2d\u6587".encode(),
]


def test_names_are_escaped_as_the_interpreter_escapes_them(project, ai_server, english):
    import docs_writer

    for index, name in enumerate(TRICKY_NAMES):
        with open(os.path.join(os.fsencode(project), b"n%02d-" % index + name + b".txt"), "w"):
            pass
    ai_server.reply_chat(json.dumps({"files": []}))

    assert docs_writer.DocsWriter().generate_doc("readme") is None

    listing = ai_server.requests[0].json["messages"][0]["content"]
    for index, name in enumerate(TRICKY_NAMES):
        expected = (b"n%02d-" % index + name + b".txt").decode("utf-8", "backslashreplace")
        assert "\n- %s\n" % expected in listing + "\n"


@pytest.mark.parametrize("escaped, real", [
    ("caf\\xE9.txt", b"caf\xe9.txt"),  # the service may write the hex digits in capitals
    ("d\\xff/inner\\xfe.txt", b"d\xff/inner\xfe.txt"),
    ("caf\\xe9.txt", b"caf\\xe9.txt"),  # a file of that very name is the one it names
    ("esc\\x1B[2J.py", b"esc\x1b[2J.py"),  # a control character, as names are sent
    ("c1\\u0085.py", "c1\x85.py".encode()),
    ("d\\n/in\\tner.py", b"d\n/in\tner.py"),
    ("nl\\nname.py", b"nl\\nname.py"),
], ids=["capital-hex", "in-a-folder", "literal-backslash", "control-capital-hex", "c1-control",
        "control-in-a-folder", "control-literal-backslash"])
def test_an_escaped_name_leads_back_to_its_file(project, escaped, real):
    import query_booster

    target = os.path.join(os.fsencode(project), real)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w") as file:
        file.write("found")
    assert query_booster.QueryBooster()._read_files_content([escaped]) == {escaped: "found"}


def test_escapes_that_stand_for_valid_text_name_no_stray_byte(project):
    import query_booster

    with open(os.path.join(os.fsencode(project), "é.txt".encode()), "w") as file:
        file.write("accented")
    assert query_booster.QueryBooster()._read_files_content(["\\xc3\\xa9.txt"]) == {}


# ---------------------------------------------------------------------------------------------
# The size bound, under a memory limit


CHILD_HUGE_SIZE = 4 << 30
CHILD = textwrap.dedent("""
    import resource, sys
    {imports}
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    # Room for the work itself, but not for a quarter of the chosen file.
    resource.setrlimit(resource.RLIMIT_AS, (size + {headroom}, size + {headroom}))
    {code}
    print("COMPLETED")
""")


@pytest.mark.parametrize("feature", list(FEATURES))
def test_a_huge_chosen_file_is_never_read_even_under_a_memory_limit(git_repo, ai_server, feature):
    with open(git_repo.path / "huge.bin", "wb") as huge:
        huge.truncate(CHILD_HUGE_SIZE)
    git_repo.write("src/app.py", "print('app')\n")
    git_repo.git("add", "src/app.py")
    FEATURES[feature].script(ai_server, ["huge.bin", "src/app.py"])
    module = FEATURES[feature].code.split(";")[0]
    code = CHILD.format(imports=module + "; import openai, lingo; lingo.set_language('en')",
                        headroom=CHILD_HUGE_SIZE // 4, code=FEATURES[feature].code)
    env = dict(os.environ, MALLOC_ARENA_MAX="2")
    done = subprocess.run([sys.executable, "-c", code], cwd=git_repo.path, env=env, capture_output=True,
                          text=True, timeout=300, input="\n".join(ANSWERS.get(feature, [])) + "\n")

    assert done.returncode == 0 and done.stdout.endswith("COMPLETED\n"), done.stdout + done.stderr
    chats = [r for r in ai_server.requests if r.route == "chat"]
    reading = chats[2] if feature == "docset" else chats[1]
    prefix = "# Read failed: " if feature == "docset" else "# read failed: "
    assert file_section("huge.bin", prefix + TOO_LARGE + "\n```") in sent_texts(reading)
    assert file_section("src/app.py", "print('app')") in sent_texts(reading)
    assert max(len(r.body) for r in chats) < 64 * 1024
