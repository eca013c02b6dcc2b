"""Outside texts in the dialogue lines of the prompt assistant and the comment tools: a file name
the AI service chose, the service's own error text, a name from the comment store, the working
directory's path. Each is printed with its control characters visible, so that no escape
sequence (a new window title, a clipboard write, a hidden link) reaches the terminal; the files
and the store keep what they hold."""

import json
import os

import pytest

import query_booster
import remark_harvester
import remark_planter

pytestmark = [
    pytest.mark.usefixtures("english", "spinner"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# Each escape sequence as it is sent, and as the terminal shows it once made visible.
ESCAPES = [
    ("retitle", "\x1b]0;X\x07", "^[]0;X^G"),
    ("clipboard", "\x1b]52;c;Zm9v\x07", "^[]52;c;Zm9v^G"),
    ("hidden-link", "\x1b]8;;http://x\x1b\\", "^[]8;;http://x^[\\"),
]


def as_name(text):
    """The sequence as part of a file name: no "/" in it."""
    return text.replace("/", "|")


def read_failure(project, ai_server, dialogue, escape):
    name = "x" + as_name(escape) + ".py"
    (project / name).write_bytes(b"\xff\xfe not UTF-8")
    query_booster.QueryBooster()._read_files_content([name])
    return "Failed to read file x"


def service_error(step):
    def run(project, ai_server, dialogue, escape):
        ai_server.reply_error("chat", 400, "refused " + escape)
        engine = query_booster.QueryBooster()
        if step == "selection":
            assert engine._ask_ai_for_files("task", []) is None
        else:
            assert engine._generate_enhanced_prompt("task", {}, "question") is None
        return "refused "

    return run


def store_file_name(project, ai_server, dialogue, escape):
    store = project / ".zevo" / "comments.json"
    store.parent.mkdir()
    name = "gone" + as_name(escape) + ".py"
    store.write_text(json.dumps([{"file": name, "comments": [{"line": 1, "content": "c"}]}]))
    dialogue.answer("CONFIRM")
    remark_planter.inject_comments_from_files()
    assert json.loads(store.read_text())[0]["file"] == name  # the store is left as it was
    return "gone"


def saved_store_path(project, ai_server, dialogue, escape):
    folder = project / ("work" + as_name(escape))
    folder.mkdir()
    (folder / "main.py").write_text("# a note\n")
    os.chdir(folder)
    remark_harvester.extract_comments()
    assert (folder / ".zevo" / "comments.json").exists()
    return "work"


PLACES = [
    ("read-failure", read_failure),
    ("selection-error", service_error("selection")),
    ("answer-error", service_error("answer")),
    ("store-file-name", store_file_name),
    ("saved-store-path", saved_store_path),
]


@pytest.mark.parametrize("escape, shown", [(e, s) for _, e, s in ESCAPES], ids=[i for i, _, _ in ESCAPES])
@pytest.mark.parametrize("place", [p for _, p in PLACES], ids=[i for i, _ in PLACES])
def test_outside_text_is_printed_with_visible_control_characters(project, ai_server, dialogue, monkeypatch,
                                                                 place, escape, shown):
    monkeypatch.chdir(project)
    before = place(project, ai_server, dialogue, escape)
    out = dialogue.output()
    assert "\x1b" not in out and "\x07" not in out
    if place is read_failure or place is store_file_name or place is saved_store_path:
        shown = as_name(shown)
    quoted = escape.encode("unicode_escape").decode("ascii")
    if before + quoted in out:
        # Older releases of the client quote the service's error body: nothing raw reaches the line.
        assert place in (PLACES[1][1], PLACES[2][1])
    else:
        assert before + shown in out
