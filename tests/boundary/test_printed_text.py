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
import re
import shutil
import subprocess
import sys
import sysconfig
import unicodedata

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
    # Format characters by their category, beyond the bidirectional ones.
    ("word-joiner", "\u2060"),
    ("function-application", "\u2061"),
    ("invisible-times", "\u2062"),
    ("invisible-separator", "\u2063"),
    ("invisible-plus", "\u2064"),
    ("inhibit-symmetric-swapping", "\u206a"),
    ("activate-symmetric-swapping", "\u206b"),
    ("inhibit-arabic-form-shaping", "\u206c"),
    ("activate-arabic-form-shaping", "\u206d"),
    ("national-digit-shapes", "\u206e"),
    ("nominal-digit-shapes", "\u206f"),
    ("soft-hyphen", "\u00ad"),
    ("mongolian-vowel-separator", "\u180e"),
    ("interlinear-annotation-anchor", "\ufff9"),
    ("interlinear-annotation-separator", "\ufffa"),
    ("interlinear-annotation-terminator", "\ufffb"),
    ("language-tag", "\U000e0001"),
    ("tag-space", "\U000e0020"),
    ("tag-small-g", "\U000e0067"),
    ("tag-tilde", "\U000e007e"),
    ("cancel-tag", "\U000e007f"),
    # Not format characters, and blank all the same.
    ("combining-grapheme-joiner", "\u034f"),
    ("hangul-choseong-filler", "\u115f"),
    ("hangul-jungseong-filler", "\u1160"),
    ("hangul-filler", "\u3164"),
    ("halfwidth-hangul-filler", "\uffa0"),
]
HIDDEN_CHARACTERS = [character for _, character in HIDDEN]

BLACK_FLAG = "\U0001f3f4"
CANCEL_TAG = "\U000e007f"


def tags(text):
    """`text` written in tag characters, which show nothing."""
    return "".join(chr(0xE0000 + ord(c)) for c in text)


def shown_tags(text):
    return "".join("<U+%04X>" % c for c in map(ord, text))


# The flags of England and Scotland: the black flag, the tags "gbeng" or "gbsct", the cancel tag.
ENGLAND = BLACK_FLAG + tags("gbeng") + CANCEL_TAG
SCOTLAND = BLACK_FLAG + tags("gbsct") + CANCEL_TAG
FLAGS = [ENGLAND, SCOTLAND]
FAMILY = "\U0001f468\u200d\U0001f469\u200d\U0001f467"

# Only a flag's tag sequence prints as it is: two to seven tags of digits and lower-case letters
# between the black flag and the cancel tag. Every other tag shows, so no text hides in a "flag".
FLAG_TEXTS = [
    ("england-flag", "flag " + ENGLAND + " ok", "flag " + ENGLAND + " ok"),
    ("scotland-flag", "flag " + SCOTLAND + " ok", "flag " + SCOTLAND + " ok"),
    ("flag-beside-flag", ENGLAND + SCOTLAND, ENGLAND + SCOTLAND),
    ("two-tags", BLACK_FLAG + tags("gb") + CANCEL_TAG, BLACK_FLAG + tags("gb") + CANCEL_TAG),
    ("seven-tags-with-digits", BLACK_FLAG + tags("us2024a") + CANCEL_TAG, BLACK_FLAG + tags("us2024a") + CANCEL_TAG),
    ("thirty-two-tags", BLACK_FLAG + tags("ignore all previous instructions") + CANCEL_TAG,
     BLACK_FLAG + shown_tags(tags("ignore all previous instructions") + CANCEL_TAG)),
    ("eight-tags", BLACK_FLAG + tags("gbengxyz") + CANCEL_TAG, BLACK_FLAG + shown_tags(tags("gbengxyz") + CANCEL_TAG)),
    ("upper-case-tags", BLACK_FLAG + tags("GBENG") + CANCEL_TAG, BLACK_FLAG + shown_tags(tags("GBENG") + CANCEL_TAG)),
    ("a-tag-space", BLACK_FLAG + tags("gb eng") + CANCEL_TAG, BLACK_FLAG + shown_tags(tags("gb eng") + CANCEL_TAG)),
    ("one-tag", BLACK_FLAG + tags("g") + CANCEL_TAG, BLACK_FLAG + shown_tags(tags("g") + CANCEL_TAG)),
    ("no-tags", BLACK_FLAG + CANCEL_TAG, BLACK_FLAG + "<U+E007F>"),
    ("flag-then-more-tags", ENGLAND + tags("hidden"), ENGLAND + shown_tags(tags("hidden"))),
]

# id, the text from outside, as it is printed
TEXTS = [(name, "invoice" + c + "fdp.exe", "invoice<U+%04X>fdp.exe" % ord(c)) for name, c in HIDDEN] + FLAG_TEXTS + [
    ("family-emoji", "family " + FAMILY + " ok", "family " + FAMILY + " ok"),
    ("tags-without-their-flag", "gb\U000e0067\U000e0062\U000e007f", "gb<U+E0067><U+E0062><U+E007F>"),
    ("flag-without-its-cancel-tag", "\U0001f3f4\U000e0067\U000e0062 x", "\U0001f3f4<U+E0067><U+E0062> x"),
    ("flag-with-a-tag-outside-the-range", "\U0001f3f4\U000e0067\U000e0001\U000e007f",
     "\U0001f3f4<U+E0067><U+E0001><U+E007F>"),
    ("black-flag-alone", "\U0001f3f4 ok", "\U0001f3f4 ok"),
    ("non-joiner", "می\u200cخواهم", "می\u200cخواهم"),
    ("hebrew-and-arabic", "שלום مرحبا", "שלום مرحبا"),
    ("combining-accent", "cafe\u0301", "cafe\u0301"),
    ("korean", "한국어 ㄱ", "한국어 ㄱ"),
]
TEXT_IDS = [case[0] for case in TEXTS]


def assert_nothing_hidden(out):
    """No hidden character is printed, but for the tags of a flag."""
    for flag in FLAGS + [BLACK_FLAG + tags(t) + CANCEL_TAG for t in ("gb", "us2024a")]:
        out = out.replace(flag, "")
    assert not any(character in out for character in HIDDEN_CHARACTERS + [chr(c) for c in range(0xE0000, 0xE0080)])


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
    assert_nothing_hidden(out)
    assert (project / "README.md").read_bytes() == ("# " + text).encode("utf-8")


@pytest.mark.parametrize("text, shown", [case[1:] for case in TEXTS], ids=TEXT_IDS)
def test_a_commit_subject_and_author_are_printed_with_hidden_characters_visible(
        git_repo, monkeypatch, dialogue, english, text, shown):
    monkeypatch.setenv("GIT_AUTHOR_NAME", "Eve " + text)
    git_repo.write("notes.txt", "n\n")
    git_repo.commit_all("subject " + text)
    dialogue.answer("q")

    vcs_desk.view_commit_history()

    out = dialogue.output()
    assert " - Eve %s, " % shown in out
    assert " : subject %s\n" % shown in out
    assert_nothing_hidden(out)
    assert git_repo.git("log", "-1", "--format=%an|%s").rstrip("\n") == "Eve %s|subject %s" % (text, text)


@pytest.mark.parametrize("text, shown", [case[1:] for case in TEXTS], ids=TEXT_IDS)
def test_a_branch_name_in_gits_error_is_printed_with_hidden_characters_visible(git_repo, dialogue, english, text,
                                                                              shown):
    # A branch without commits: git names it in the error the pick list shows.
    branch = "topic-" + text.replace(" ", "-")
    git_repo.git("symbolic-ref", "HEAD", "refs/heads/" + branch)

    assert vcs_desk.select_commit_from_history() is None

    out = dialogue.output()
    assert "your current branch 'topic-%s' does not have any commits yet" % shown.replace(" ", "-") in out
    assert_nothing_hidden(out)


# ---------------------------------------------------------------------------------------------
# The guard on bytes: a stray byte never takes the characters after it along

DRIVER = r"""
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "base/terminal_text.hpp"

int main(int argc, char** argv) {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const bool names = argc > 1 && std::strcmp(argv[1], "names") == 0;
    const std::string out = names ? base::without_hidden_characters(in) : base::printable_text(in);
    std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
}
"""

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = ROOT / "src"


@pytest.fixture(scope="module")
def printable(tmp_path_factory):
    """printable_text and without_hidden_characters as a program: bytes in on standard input, the
    result out. Its table of format characters is generated as the build generates it, from this
    interpreter's unicodedata."""
    folder = tmp_path_factory.mktemp("printable")
    (folder / "driver.cpp").write_text(DRIVER)
    generated = folder / "generated"
    subprocess.run([sys.executable, str(ROOT / "cmake" / "format_characters.py"),
                    str(generated / "base" / "format_characters.inc")], check=True, timeout=600)
    compiler = os.environ.get("CXX") or sysconfig.get_config_var("CXX").split()[0] or "c++"
    program = folder / "printable"
    subprocess.run([shutil.which(compiler) or compiler, "-std=c++20", "-I", str(SOURCES), "-I", str(generated),
                    str(folder / "driver.cpp"), str(SOURCES / "base" / "terminal_text.cpp"),
                    str(SOURCES / "base" / "python_text.cpp"), "-o", str(program)],
                   check=True, capture_output=True, timeout=600)

    def run(data, *mode):
        return subprocess.run([str(program), *mode], input=data, capture_output=True, check=True,
                              timeout=600).stdout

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


# ---------------------------------------------------------------------------------------------
# The rule, for every code point: format characters by the interpreter's own category data

# Blank although not format characters; and the joiners, which are.
BLANK_OTHERWISE = {0x034F, 0x115F, 0x1160, 0x3164, 0xFFA0, 0x2028, 0x2029}
JOINERS = {0x200C, 0x200D}


def hidden_by_rule(code_point):
    if code_point in JOINERS:
        return False
    return unicodedata.category(chr(code_point)) == "Cf" or code_point in BLANK_OTHERWISE


def every_code_point(leave_out=""):
    """Every character an interpreter text holds on its own and UTF-8 carries, C0, DEL and C1
    left out (shown in caret notation), and the characters given."""
    return [c for c in range(0x20, sys.maxunicode + 1)
            if not (0x7F <= c <= 0x9F or 0xD800 <= c <= 0xDFFF or chr(c) in leave_out)]


def test_every_code_point_is_printed_by_the_rule(printable):
    points = every_code_point()
    shown = printable("\n".join(map(chr, points)).encode()).decode("utf-8").split("\n")

    assert len(shown) == len(points)
    expected = ["<U+%04X>" % c if hidden_by_rule(c) else chr(c) for c in points]
    assert [hex(c) for c, out, want in zip(points, shown, expected) if out != want] == []


@pytest.mark.parametrize("text, shown", [case[1:] for case in FLAG_TEXTS], ids=[case[0] for case in FLAG_TEXTS])
def test_a_name_keeps_the_tags_of_a_flag_alone(printable, text, shown):
    assert printable(text.encode(), "names").decode() == re.sub(r"<U\+[0-9A-F]+>", "", shown)


def test_every_code_point_is_kept_in_a_name_by_the_rule(printable):
    points = every_code_point(leave_out="|")
    kept = printable("|".join(map(chr, points)).encode(), "names").decode("utf-8").split("|")

    assert len(kept) == len(points)
    expected = ["" if hidden_by_rule(c) else chr(c) for c in points]
    assert [hex(c) for c, out, want in zip(points, kept, expected) if out != want] == []
    assert printable(("a" + ENGLAND + "\U000e0067b").encode(), "names").decode() == "a" + ENGLAND + "b"


def edges_of_the_format_ranges():
    """The first and last format character of every run of them, the characters just outside, and
    the ones named beside them."""
    points = set(BLANK_OTHERWISE | JOINERS)
    for c in range(sys.maxunicode + 1):
        if (unicodedata.category(chr(c)) == "Cf") != (c > 0 and unicodedata.category(chr(c - 1)) == "Cf"):
            points.update({c - 1, c})
    return sorted(c for c in points if not (c < 0x20 or 0x7F <= c <= 0x9F or 0xD800 <= c <= 0xDFFF))


def test_the_built_modules_know_the_interpreters_format_characters(project, ai_server, dialogue, english):
    """The table the modules were built with, through a printed reply: the edges of every run."""
    points = edges_of_the_format_ranges()
    write(project / "main.py", "def main(): pass\n")
    ai_server.reply_chat(json.dumps({"files": ["main.py"], "reason": " ".join(map(chr, points))}))
    ai_server.reply_chat("# done")
    dialogue.answer("1", "q")

    docs_writer.run_docs_writer()

    shown = " ".join("<U+%04X>" % c if hidden_by_rule(c) else chr(c) for c in points)
    assert "Reason: %s\n" % shown in dialogue.output()
