"""File names in the texts sent to the AI service.

A name is outside input: a cloned repository may hold a file whose name carries a line feed, which
would add a line of its own to the listing or the tree the service reads. Such a name travels with
its control characters escaped as the interpreter's string escapes write them, the line and
paragraph separators as "\\u2028" and "\\u2029" (and its stray bytes as before); the escaped name
that the service sends back still leads to the file, and an ordinary name is sent as it is.
"""

import json
import os

import pytest

import docs_writer
import query_booster

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# id, the name on disk, the name as the service sees it
NAMES = [
    ("line-feed", b"nl\nname.py", "nl\\nname.py"),
    ("carriage-return", b"cr\rname.py", "cr\\rname.py"),
    ("tab", b"tab\tname.py", "tab\\tname.py"),
    ("escape-sequence", b"esc\x1b[2J.py", "esc\\x1b[2J.py"),
    ("delete", b"del\x7f.py", "del\\x7f.py"),
    # A C1 character is no stray byte: "\x85" would name the byte b"\x85".
    ("c1-control", "c1\x85.py".encode(), "c1\\u0085.py"),
    ("stray-byte-and-line-feed", b"raw\xff\nname.py", "raw\\xff\\nname.py"),
    # Read as a line break by many a reader, as a line feed is.
    ("line-separator", "ls\u2028name.py".encode(), "ls\\u2028name.py"),
    ("paragraph-separator", "ps\u2029name.py".encode(), "ps\\u2029name.py"),
    ("ordinary", "café 👨\u200d👩\u200d👧 x.py".encode(), "café 👨\u200d👩\u200d👧 x.py"),
]
IDS = [case[0] for case in NAMES]


def make_file(project, name, content="x = 1\n"):
    with open(os.path.join(os.fsencode(project), name), "w") as file:
        file.write(content)


def contents(request):
    return [message["content"] for message in request.json["messages"]]


def assert_no_raw_name(texts, name, sent):
    """The name as the interpreter reads it from the disk appears nowhere, unless it is the sent
    form itself."""
    raw = os.fsdecode(name)
    if raw != sent:
        assert all(raw not in text for text in texts)


@pytest.mark.parametrize("name, sent", [case[1:] for case in NAMES], ids=IDS)
def test_the_documentation_listing_sends_names_escaped_and_reads_the_chosen_one(project, ai_server, name, sent):
    make_file(project, b"main.py")
    make_file(project, name, "CONTENT = 1\n")
    ai_server.reply_chat(json.dumps({"files": [sent], "reason": "r"}))
    ai_server.reply_chat("# Doc")

    assert docs_writer.DocsWriter().generate_doc("readme") == "# Doc"

    listing, reading = (contents(request) for request in ai_server.requests)
    assert "\n- %s\n" % sent in listing[0] + "\n"
    assert "\n- main.py\n" in listing[0] + "\n"  # the name after it still starts its own line
    assert "## %s\n```\nCONTENT = 1\n" % sent in reading[1]
    assert_no_raw_name(listing + reading, name, sent)


@pytest.mark.parametrize("name, sent", [case[1:] for case in NAMES], ids=IDS)
def test_the_prompt_listing_and_tree_send_names_escaped_and_read_the_chosen_one(project, ai_server, name, sent):
    os.mkdir(os.path.join(os.fsencode(project), b"dir-" + name))
    make_file(project, name, "CONTENT = 1\n")
    make_file(project, b"z.py")
    ai_server.reply_chat(json.dumps({"files": [sent]}))
    ai_server.reply_chat("the answer")

    assert query_booster.QueryBooster().enhance_prompt("task") == "the answer"

    listing, reading = (contents(request) for request in ai_server.requests)
    assert "📄 %s\n" % sent in listing[1]
    tree = "\n".join(["project/", "├── dir-%s/" % sent, "├── %s" % sent, "└── z.py"])
    assert tree in reading[1]
    assert "%s\n```\nCONTENT = 1\n" % sent in reading[1]
    assert_no_raw_name(listing + reading, name, sent)


@pytest.mark.parametrize(
    "asked, present",
    [
        ("\\x41.py", b"A.py"),  # a printable character is never written escaped
        ("\\x85.py", "\x85.py".encode()),  # the escape of a stray byte, not of the C1 character
        ("\\u0041.py", b"A.py"),
        ("\\u2027.py", "\u2027.py".encode()),  # beside the separators, and never written escaped
    ],
    ids=["printable-as-hex", "stray-byte-for-c1", "printable-as-u", "neighbour-of-the-separators"],
)
def test_escapes_that_the_escaping_never_writes_lead_nowhere(project, asked, present):
    make_file(project, present, "found")
    assert query_booster.QueryBooster()._read_files_content([asked]) == {}
