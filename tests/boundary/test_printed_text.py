"""What may be printed of outside text.

Besides control characters, an AI reply or a commit subject may carry characters that show
nothing and yet change what the terminal shows around them: the bidirectional controls that make
"invoice<RLO>fdp.exe" read "invoiceexe.pdf", the zero-width space, the byte-order mark, the line
and paragraph separators. Printed, each is shown as "<U+XXXX>"; the joiners that emoji sequences
and several scripts need, and ordinary text, print unchanged; what is saved keeps the text as it
came. The guard itself is looked at on bytes that no interpreter text can hold, through a small
driver built from its own sources.
"""

import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import sysconfig

import pytest

import docs_writer
import vcs_desk
from helpers.files import write

pytestmark = pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning")

HIDDEN = [
    ("arabic-letter-mark", "\u061c"),
    ("zero-width-space", "\u200b"),
    ("left-to-right-mark", "\u200e"),
    ("right-to-left-mark", "\u200f"),
    ("line-separator", "\u2028"),
    ("paragraph-separator", "\u2029"),
    ("left-to-right-embedding", "\u202a"),
    ("right-to-left-embedding", "\u202b"),
    ("pop-directional-formatting", "\u202c"),
    ("left-to-right-override", "\u202d"),
    ("right-to-left-override", "\u202e"),
    ("left-to-right-isolate", "\u2066"),
    ("right-to-left-isolate", "\u2067"),
    ("first-strong-isolate", "\u2068"),
    ("pop-directional-isolate", "\u2069"),
    ("byte-order-mark", "\ufeff"),
]
HIDDEN_CHARACTERS = [character for _, character in HIDDEN]

# id, the text from outside, as it is printed
TEXTS = [(name, "invoice" + c + "fdp.exe", "invoice<U+%04X>fdp.exe" % ord(c)) for name, c in HIDDEN] + [
    ("family-emoji", "family 👨\u200d👩\u200d👧 ok", "family 👨\u200d👩\u200d👧 ok"),
    ("non-joiner", "می\u200cخواهم", "می\u200cخواهم"),
    ("hebrew-and-arabic", "שלום مرحبا", "שלום مرحبا"),
    ("combining-accent", "cafe\u0301", "cafe\u0301"),
]
TEXT_IDS = [case[0] for case in TEXTS]


@pytest.mark.parametrize("text, shown", [case[1:] for case in TEXTS], ids=TEXT_IDS)
def test_an_ai_reply_is_printed_with_hidden_characters_visible_and_saved_as_it_came(
        project, ai_server, dialogue, english, text, shown):
    write(project / "main.py", "def main(): pass\n")
    ai_server.reply_chat(json.dumps({"files": ["main.py"], "reason": "entry " + text}))
    ai_server.reply_chat("# " + text)
    dialogue.answer("1", "s", "q")

    docs_writer.run_docs_writer()

    out = dialogue.output()
    assert "Reason: entry %s\n" % shown in out
    assert "\n# %s\n" % shown in out
    assert not any(character in out for character in HIDDEN_CHARACTERS)
    assert (project / "README.md").read_bytes() == ("# " + text).encode("utf-8")


@pytest.mark.parametrize("text, shown", [case[1:] for case in TEXTS], ids=TEXT_IDS)
def test_a_commit_subject_is_printed_with_hidden_characters_visible(git_repo, dialogue, text, shown):
    git_repo.write("notes.txt", "n\n")
    git_repo.commit_all("subject " + text)
    dialogue.answer("q")

    vcs_desk.view_commit_history()

    out = dialogue.output()
    assert "subject " + shown in out
    assert not any(character in out for character in HIDDEN_CHARACTERS)
    assert git_repo.git("log", "-1", "--format=%s").rstrip("\n") == "subject " + text


# ---------------------------------------------------------------------------------------------
# The guard on bytes: a stray byte never takes the characters after it along

DRIVER = r"""
#include <iostream>
#include <iterator>
#include <string>

#include "base/terminal_text.hpp"

int main() {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const std::string out = base::printable_text(in);
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
}
"""

SOURCES = pathlib.Path(__file__).resolve().parents[2] / "src"


@pytest.fixture(scope="module")
def printable(tmp_path_factory):
    """printable_text as a program: bytes in on standard input, the printable bytes out."""
    folder = tmp_path_factory.mktemp("printable")
    (folder / "driver.cpp").write_text(DRIVER)
    compiler = os.environ.get("CXX") or sysconfig.get_config_var("CXX").split()[0] or "c++"
    program = folder / "printable"
    subprocess.run([shutil.which(compiler) or compiler, "-std=c++20", "-I", str(SOURCES), str(folder / "driver.cpp"),
                    str(SOURCES / "base" / "terminal_text.cpp"), str(SOURCES / "base" / "python_text.cpp"),
                    "-o", str(program)], check=True, capture_output=True, timeout=600)

    def run(data):
        return subprocess.run([str(program)], input=data, capture_output=True, check=True, timeout=60).stdout

    return run


@pytest.mark.parametrize(
    "data, shown",
    [
        (b"a\xe2\x1b[2J", b"a\xe2^[[2J"),
        (b"\xc3\x1b]0;x\x07", b"\xc3^[]0;x^G"),
        (b"\xf0\x9f\x07!", b"\xf0\x9f^G!"),
        (b"\xe2\xc2\x9b2J", b"\xe2M-^[2J"),
        (b"\xe2\xe2\x80\xae", b"\xe2<U+202E>"),
        (b"\xe2\x80\r\n", b"\xe2\x80\n"),
        (b"ok\xe2", b"ok\xe2"),
        (b"\xe0\x80\x1b[2J", b"\xe0\x80^[[2J"),
        (b"\xed\xa0\x1b", b"\xed\xa0^["),
        (b"\xf4\x90\x1b", b"\xf4\x90^["),
        (b"\x80\xc3\xa9", b"\x80\xc3\xa9"),
        (b"\xed\xb3\xa2x", b"\xed\xb3\xa2x"),  # how a stray byte of an interpreter text arrives
        ("\u202e\u200d\ufeff".encode(), b"<U+202E>\xe2\x80\x8d<U+FEFF>"),
    ],
    ids=["three-byte-lead-then-escape", "two-byte-lead-then-escape", "four-byte-lead-cut-then-bell",
         "lead-then-c1", "lead-then-override", "cut-lead-then-crlf", "lead-at-the-end",
         "overlong-lead-then-escape", "surrogate-lead-then-escape", "beyond-unicode-then-escape",
         "stray-continuation-then-text", "encoded-surrogate", "hidden-and-joiner"],
)
def test_a_stray_byte_never_hides_the_next_character(printable, data, shown):
    assert printable(data) == shown


FRAGMENTS = [b"\x1b", b"\x07", b"\x9b", b"\xc2\x9b", b"\xc2", b"\xe2", b"\xe2\x80", b"\xf0\x9f", b"\xf0\x9f\x98",
             b"\xed\xa0", b"\xe0\x80", b"\xc0", b"\x80", b"\xff", "\u202e".encode(), "\u2066".encode(),
             "\ufeff".encode(), "é".encode(), "👨\u200d👩".encode(), b"[2J", b"a", b"\n", b"\r\n", b"\t", b"\x7f"]
UNPRINTABLE = {chr(c) for c in range(0x20) if chr(c) not in "\n\t"} | {chr(c) for c in range(0x7F, 0xA0)}


def test_nothing_unprintable_reaches_the_terminal_from_any_mix_of_bytes(printable):
    rng = random.Random(20261214)
    samples = [b"".join(rng.choice(FRAGMENTS) for _ in range(rng.randrange(1, 12))) for _ in range(400)]
    # One run for all: a NUL between line feeds comes out as "\n^@\n", which nothing else makes.
    shown = printable(b"\n\x00\n".join(samples)).split(b"\n^@\n")
    assert len(shown) == len(samples)
    for data, out in zip(samples, shown):
        # What the terminal decodes: the characters of the output, each ill-formed part as U+FFFD.
        text = out.decode("utf-8", "replace")
        assert not (set(text) & (UNPRINTABLE | set(HIDDEN_CHARACTERS))), (data, out)
        # Every byte outside a well-formed sequence is kept: the text around it reads the same.
        assert out.decode("utf-8", "surrogateescape").count("\udcff") == data.count(b"\xff"), (data, out)
