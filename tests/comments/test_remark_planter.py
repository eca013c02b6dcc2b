"""The comment injector: line numbers, prefixes, line rewrites that never damage code, safe file
replacement, round trips with the extraction, and the confirmation dialogue."""

import ast
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import remark_harvester
import remark_planter
from helpers.hostile import run_hostile
from remark_planter import RemarkPlanter


def write(path, data):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path


def record(file, *entries):
    return {"file": file, "comments": [{"line": line, "content": content} for line, content in entries]}


def inject(records, current_dir=None):
    return RemarkPlanter().inject_comments(records, current_dir)


def stats(modified=0, injected=0, skipped=0, errors=()):
    return {"files_modified": modified, "comments_injected": injected, "skipped_multiline": skipped,
            "errors": list(errors)}


UNSURE = "Failed to inject comment at line {} in {}: cannot tell for certain where a comment may go on this line"

# ---------------------------------------------------------------------------------------------
# The class


def test_module_and_class_are_shaped_as_in_python(project):
    public = [name for name in vars(remark_planter) if not name.startswith("_")]
    assert public[-4:] == ["RemarkPlanter", "show_warning_and_get_confirmation",
                           "inject_comments_from_files", "t"]
    assert remark_planter.RemarkHarvester is remark_harvester.RemarkHarvester
    assert RemarkPlanter.__bases__ == (object,)
    methods = [name for name in vars(RemarkPlanter) if not name.startswith("__") or name == "__init__"]
    assert methods == ["__init__", "_get_language_comment_prefix", "_validate_line_number",
                       "_inject_comment_to_file", "load_comments_from_json", "inject_comments"]
    planter = RemarkPlanter()
    assert list(vars(planter)) == ["extractor"]
    assert type(planter.extractor) is remark_harvester.RemarkHarvester


def test_constructor_builds_the_harvester_named_in_the_module(project, monkeypatch):
    class Failing:
        def __init__(self):
            raise OSError("no harvester")

    monkeypatch.setattr(remark_planter, "RemarkHarvester", Failing)
    with pytest.raises(OSError, match="no harvester"):
        RemarkPlanter()


@pytest.mark.parametrize(
    "text, number",
    [("7", 7), ("+7", 7), ("007", 7), (" 7 ", 7), ("\t12\n", 12), ("1_000", 1000),
     ("99999999999999999999999", 99999999999999999999999),
     ("3-5", None), ("0", None), ("-2", None), ("5-", None), ("abc", None), ("2.5", None),
     ("12a", None), ("", None), ("   ", None), ("1__0", None), ("_1", None), ("1_", None),
     ("+", None), ("0_0", None)],
    ids=repr)
def test_line_numbers(project, text, number):
    assert RemarkPlanter()._validate_line_number(text) == number


@pytest.mark.parametrize("value", [None, 4, b"4", ["4"]], ids=repr)
def test_line_number_must_be_text(project, value):
    with pytest.raises(TypeError):
        RemarkPlanter()._validate_line_number(value)


PREFIXES = {
    "#": ["a.py", "a.rb", "a.sh", "a.bash", "a.zsh", "a.fish", "a.ex", "a.exs", "a.jl", "a.nim"],
    "//": ["a.js", "a.jsx", "a.ts", "a.tsx", "a.java", "a.c", "a.h", "a.cpp", "a.cc", "a.cxx",
           "a.hpp", "a.cs", "a.php", "a.go", "a.rs", "a.rust", "a.swift", "a.kotlin", "a.scala",
           "a.dart", "a.zig", "a.odin", "a.v", "a.fs"],
    "--": ["a.sql", "a.lua", "a.hs", "a.elm", "a.purs", "a.idr", "a.agda"],
    "%": ["a.erl", "a.m", "a.pt"],
    ";": ["a.lsp", "a.cl", "a.scm", "a.rkt"],
    "(*": ["a.ml"],
    None: ["a.pl", "a.html", "a.htm", "a.xml", "a.css", "a.scss", "a.sass", "a.less", "a.vue",
           "a.r", "Makefile", "notes.txt", "a.PY.bak"],
}


@pytest.mark.parametrize("prefix, name", [(p, n) for p, names in PREFIXES.items() for n in names],
                         ids=lambda v: str(v))
def test_prefix_of_each_language(project, prefix, name):
    assert RemarkPlanter()._get_language_comment_prefix(Path(name)) == prefix


def test_every_language_with_a_prefix_has_a_lexer(project):
    # Each of the 37 languages takes a comment on a plain code line (PHP's code is in its tag).
    names = [name for prefix, names in PREFIXES.items() if prefix for name in names]
    for name in names:
        write(project / name, "<?php x\n" if name.endswith(".php") else "x\n")
    result = inject([record(name, ("1", "note")) for name in names])
    assert result == stats(len(names), len(names))


# ---------------------------------------------------------------------------------------------
# The run: counting and reporting


def test_empty_data_touches_nothing(project):
    result = inject([])
    assert result == stats() and list(result) == ["files_modified", "comments_injected",
                                                  "skipped_multiline", "errors"]


@pytest.mark.parametrize("data", [None, (), {"file": "a.py"}, "[]"], ids=repr)
def test_data_must_be_a_list(project, data):
    with pytest.raises(TypeError):
        inject(data)


def test_records_that_name_no_usable_file(project):
    outside = project.parent / "outside"  # beside the project: reached from it as ../outside
    outside.mkdir()
    write(outside / "secret.py", "x = 1\n")
    (project / "link.py").symlink_to(outside / "secret.py")
    (project / "linked_dir").symlink_to(outside, target_is_directory=True)
    write(project / "page.html", "<p>\n")
    write(project / "notes.txt", "x\n")
    (project / "broken.py").symlink_to(project / "nowhere.py")
    many = [("1", "a"), ("2", "b"), ("1-3", "c")]
    result = inject([
        {"file": "", "comments": [{"line": "1", "content": "x"}]},
        {"comments": [{"line": "1", "content": "x"}]},
        record("missing.py", *many),
        record("broken.py", *many),
        record(str(outside / "secret.py"), *many),
        record("../" + outside.name + "/secret.py", *many),
        record("link.py", *many),
        record("linked_dir/secret.py", *many),
        {"file": "page.html", "comments": "never read"},
        record("notes.txt", *many),
    ], project.parent / project.name)
    assert result == stats(errors=[
        "File not found: missing.py", "File not found: broken.py",
        f"File not found: {outside / 'secret.py'}", f"File not found: ../{outside.name}/secret.py",
        "File not found: link.py", "File not found: linked_dir/secret.py",
        "Unsupported file type: page.html", "Unsupported file type: notes.txt"])
    assert (outside / "secret.py").read_text() == "x = 1\n"


def test_absolute_path_inside_the_project_is_used(project):
    write(project / "a.py", "x = 1\n")
    assert inject([record(str(project / "a.py"), ("1", "one"))]) == stats(1, 1)
    assert (project / "a.py").read_text() == "x = 1 # one\n"


def test_entries_are_counted_skipped_or_passed_over(project):
    write(project / "a.py", "".join(f"x{n} = {n}\n" for n in range(1, 11)))
    result = inject([record("a.py", ("3-5", "r"), ("0", "z"), ("-2", "n"), ("abc", "a"), ("2.5", "f"),
                            ("", "empty line"), ("4", ""), ("7", "seven"), ("+8", "eight"),
                            ("010", "ten"), ("11", "beyond"), ("1", "one"))])
    assert result == stats(1, 4, 5, ["Failed to inject comment at line 11 in a.py"])
    lines = (project / "a.py").read_text().splitlines()
    assert lines[0] == "x1 = 1 # one" and lines[6] == "x7 = 7 # seven" and lines[9] == "x10 = 10 # ten"
    assert lines[3] == "x4 = 4"


def test_line_beyond_the_end_leaves_the_file_as_it_was(project):
    path = write(project / "a.py", "".join(f"x = {n}\n" for n in range(10)))
    before = path.read_bytes()
    assert inject([record("a.py", ("11", "no"))]) == stats(
        errors=["Failed to inject comment at line 11 in a.py"])
    assert path.read_bytes() == before
    assert inject([record("a.py", ("10", "last"))]) == stats(1, 1)
    assert path.read_text().splitlines()[-1] == "x = 9 # last"


def entries_then(*entries):
    return {"file": "a.py", "comments": [{"line": "2", "content": "before"}, *entries]}


@pytest.mark.parametrize(
    "fault, written",
    [(["a.py"], "y = 2\nz = 3\n"),
     ({"file": 4}, "y = 2\nz = 3\n"),
     ({"file": "a.py", "comments": "not a list"}, "y = 2\nz = 3\n"),
     (entries_then(["1", "x"]), "y = 2\nz = 3 # before\n"),
     (entries_then({"line": 4, "content": "x"}), "y = 2\nz = 3 # before\n"),
     (entries_then({"line": "1", "content": 4}), "y = 2\nz = 3 # before\n")],
    ids=["record", "file", "comments", "entry", "line", "content"])
def test_faults_end_the_run_after_what_was_written(project, fault, written):
    write(project / "first.py", "x = 1\n")
    write(project / "a.py", "y = 2\nz = 3\n")
    with pytest.raises(TypeError):
        inject([record("first.py", ("1", "done")), fault, record("first.py", ("1", "never"))])
    assert (project / "first.py").read_text() == "x = 1 # done\n"
    assert (project / "a.py").read_text() == written


def test_passed_over_values_are_not_looked_at(project):
    write(project / "a.py", "x = 1\n")
    data = [record("missing.py"), {"file": "a.py", "comments": [
        {"line": 0, "content": "zero"}, {"line": "1-2", "content": 5}, {"line": None, "content": 3}]}]
    data[0]["comments"] = "never read"
    assert inject(data) == stats(skipped=1, errors=["File not found: missing.py"])


def test_same_line_twice_and_same_file_in_two_records(project):
    write(project / "a.py", "x = 1\n")
    result = inject([record("a.py", ("1", "first"), ("1", "second")), record("a.py", ("1", "third"))])
    assert result == stats(2, 3)
    assert (project / "a.py").read_text() == "x = 1   # third\n"


def test_current_dir_defaults_to_the_working_directory(project, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("elsewhere")
    write(elsewhere / "a.py", "x = 1\n")
    write(project / "a.py", "y = 2\n")
    assert inject([record("a.py", ("1", "here"))]) == stats(1, 1)
    assert inject([record("a.py", ("1", "there"))], str(elsewhere)) == stats(1, 1)
    assert (project / "a.py").read_text() == "y = 2 # here\n"
    assert (elsewhere / "a.py").read_text() == "x = 1 # there\n"


# ---------------------------------------------------------------------------------------------
# The line rewrite


@pytest.mark.parametrize(
    "line, content, expected",
    [("x = 1   ", "set x", "x = 1 # set x"),
     ("x = 1  # old", "set x", "x = 1   # set x"),
     ("    # old", "set x", "     # set x"),
     ("", "set x", "# set x"),
     ("   \t", "set x", "# set x"),
     ("x = 1", "# set x", "x = 1 # set x"),
     ("x = 1", "  #   set x  ", "x = 1 # set x"),
     ("x = 1", "## set x", "x = 1 # # set x"),
     ("x = 1  # a # b", "c", "x = 1   # c"),
     ("x = 1", "first\nsecond\r\nthird", "x = 1 # first second  third")],
    ids=["trailing-blanks", "old-comment", "indented-comment", "empty", "blank", "prefixed",
         "prefixed-blanks", "double-prefix", "first-hash", "line-breaks"])
def test_rewrite_of_a_python_line(project, line, content, expected):
    write(project / "a.py", f"{line}\nnext = 2\n")
    assert inject([record("a.py", ("1", content))]) == stats(1, 1)
    assert (project / "a.py").read_text() == f"{expected}\nnext = 2\n"


def test_text_over_several_lines_keeps_later_entries_on_their_lines(project):
    write(project / "a.py", "a = 1\nb = 2\nc = 3\n")
    assert inject([record("a.py", ("1", "one\ntwo\u2028three"), ("3", "three"))]) == stats(1, 2)
    assert (project / "a.py").read_text() == "a = 1 # one two three\nb = 2\nc = 3 # three\n"


def test_line_ends_become_line_feeds(project):
    path = write(project / "a.py", b"a = 1\r\nb = 2\r\nc = 3")
    assert inject([record("a.py", ("2", "two"))]) == stats(1, 1)
    assert path.read_bytes() == b"a = 1\nb = 2 # two\nc = 3"
    assert inject([record("a.py", ("3", "three"))]) == stats(1, 1)
    assert path.read_bytes() == b"a = 1\nb = 2 # two\nc = 3 # three\n"


@pytest.mark.parametrize("data", [b"a = 1\r\nb = 2\rc = 3\r\n", b'echo "a\rb"\nx = 1\n', b"x = 1\r"],
                         ids=["line-end", "in-a-string", "last"])
def test_file_with_a_lone_carriage_return_is_left_whole(project, data):
    # Writing it back would turn the lone carriage return into a line feed, inside strings too.
    path = write(project / "a.py", data)
    assert inject([record("a.py", ("1", "one"), ("2", "two"))]) == stats(errors=[
        f"Failed to inject comment at line {n} in a.py: the file holds a carriage return that ends no line"
        for n in (1, 2)])
    assert path.read_bytes() == data


def test_file_that_is_not_utf8_stays_as_it_was(project):
    path = write(project / "a.py", b"x = 1\ny = '\xff'\n")
    assert inject([record("a.py", ("1", "a"), ("2", "b"))]) == stats(errors=[
        "Failed to inject comment at line 1 in a.py", "Failed to inject comment at line 2 in a.py"])
    assert path.read_bytes() == b"x = 1\ny = '\xff'\n"


def test_directory_and_fifo_cannot_be_rewritten(project):
    (project / "d.py").mkdir()
    os.mkfifo(project / "f.py")
    assert inject([record("d.py", ("1", "a")), record("f.py", ("1", "b"))]) == stats(errors=[
        "Failed to inject comment at line 1 in d.py", "Failed to inject comment at line 1 in f.py"])


def test_injecting_the_extracted_store_unchanged(project):
    write(project / "a.py", "x = 1 # note\n# note\n")
    write(project / "b.c", "int x; /* c */\n")
    records = remark_harvester.RemarkHarvester().scan_directory()
    assert sorted(r["file"] for r in records) == ["a.py", "b.c"]
    assert inject(records) == stats(2, 3)
    assert (project / "a.py").read_text() == "x = 1  # note\n # note\n"
    assert (project / "b.c").read_text() == "int x; /* c */ // c\n"


# Lines where the prefix also stands inside a string, a character literal, a regular expression
# or an operator: only the line's own comment is replaced, or the comment goes after the code.
# (file name, source line, the line after injecting "note")
LEXED_LINES = [
    ("a.py", 'color = "#fff"', 'color = "#fff" # note'),
    ("a.py", 'color = "#fff"  # old', 'color = "#fff"   # note'),
    ("a.py", "url = 'http://x#y'  # old", "url = 'http://x#y'   # note"),
    ("a.py", "s = f\"{d['#']}\"  # old", "s = f\"{d['#']}\"   # note"),
    ("a.py", 's = f"{x:#x}"', 's = f"{x:#x}" # note'),
    ("a.py", "b = rb'\\'#'  # old", "b = rb'\\'#'   # note"),
    ("a.py", "call(a,  # old", "call(a,   # note"),
    ("a.js", 'const u = "http://x"; // old', 'const u = "http://x";  // note'),
    ("a.js", "const r = /\\/\\/+/g; // old", "const r = /\\/\\/+/g;  // note"),
    ("a.js", "const t = `a//b${c}//`;", "const t = `a//b${c}//`; // note"),
    ("a.js", "const half = total / 2; // old", "const half = total / 2;  // note"),
    ("a.js", "x = 'it\\'s // not'", "x = 'it\\'s // not' // note"),
    ("a.ts", "let m: Map<string, number> = f(1 << 2); // old",
     "let m: Map<string, number> = f(1 << 2);  // note"),
    ("a.c", 'printf("// %d\\n", x); // old', 'printf("// %d\\n", x);  // note'),
    ("a.c", "char c = '/'; /* c */", "char c = '/'; /* c */ // note"),
    ("a.c", "x = a /* // */ + b; // old", "x = a /* // */ + b;  // note"),
    ("a.cpp", "int n = 1'000; // old", "int n = 1'000;  // note"),
    ("a.cpp", 'auto s = R"x(a//b)x"; // old', 'auto s = R"x(a//b)x";  // note'),
    ("a.cs", 'var p = @"C:\\dir\\" + "//"; // old', 'var p = @"C:\\dir\\" + "//";  // note'),
    ("a.go", "s := `a // b` // old", "s := `a // b`  // note"),
    ("a.rs", 'let s = r#"a // b"#; // old', 'let s = r#"a // b"#;  // note'),
    ("a.rs", "fn f<'a>(x: &'a str) -> char { '/' } // old", "fn f<'a>(x: &'a str) -> char { '/' }  // note"),
    ("a.kotlin", 'val s = "${a}//b" // old', 'val s = "${a}//b"  // note'),
    ("a.swift", 'let s = "\\(a)//" // old', 'let s = "\\(a)//"  // note'),
    ("a.php", '<?php echo "http://x"; # old', '<?php echo "http://x"; # old // note'),
    ("a.php", '<?php echo "http://x"; // old', '<?php echo "http://x";  // note'),
    ("a.sh", "n=${#args[@]}  # old", "n=${#args[@]}   # note"),
    ("a.sh", "echo \"$#\" 'a#b' c#d $# # old", "echo \"$#\" 'a#b' c#d $#  # note"),
    ("a.sh", "url=http://x#frag", "url=http://x#frag # note"),
    ("a.rb", 'x = "#{a} # b" # old', 'x = "#{a} # b"  # note'),
    ("a.rb", "c = ?# # old", "c = ?#  # note"),
    ("a.ex", 'x = "#{a}#" <> ?# # old', 'x = "#{a}#" <> ?#  # note'),
    ("a.jl", 'x = "$(a)#" # old', 'x = "$(a)#"  # note'),
    ("a.nim", 'let s = r"a""#" # old', 'let s = r"a""#"  # note'),
    ("a.sql", "SELECT '--x' FROM t; -- old", "SELECT '--x' FROM t;  -- note"),
    ("a.sql", "SELECT 'it''s -- no'", "SELECT 'it''s -- no' -- note"),
    ("a.lua", 'x = "--" -- old', 'x = "--"  -- note'),
    ("a.lua", "--[[ block ]] y = 1", "--[[ block ]] y = 1 -- note"),
    ("a.hs", "x --> y -- old", "x --> y  -- note"),
    ("a.hs", "c = '-' -- old", "c = '-'  -- note"),
    ("a.erl", "X = $%, % old", "X = $%,  % note"),
    ("a.m", "disp('50%') % old", "disp('50%')  % note"),
    ("a.m", "y = a'; % old", "y = a';  % note"),
    ("a.pt", "c(0'%). % old", "c(0'%).  % note"),
    ("a.lsp", '(princ "a;b") ; old', '(princ "a;b")  ; note'),
    ("a.lsp", "(list #\\; 1)", "(list #\\; 1) ; note"),
    ("a.ml", "let x = 1 (* old *) in", "let x = 1  (* note *) in"),
    ("a.ml", 'let s = "(*" in', 'let s = "(*" in (* note *)'),
    ("a.ml", "", "(* note *)"),
    ("a.ex", "x = ~s|#{a || b}| # old", "x = ~s|#{a || b}|  # note"),
    ("a.ex", "x = ~r/#{a}\\/#/ # old", "x = ~r/#{a}\\/#/  # note"),
    ("a.ex", "x = ~S|a#b| # old", "x = ~S|a#b|  # note"),
    ("a.rb", "  when Array then /\\.#{x}\\z/ # old", "  when Array then /\\.#{x}\\z/  # note"),
    ("a.go", "// plain", " // note"),
    ("a.rs", "let x = 1; // a /// b", "let x = 1;  // note"),
]


def assert_line_rewritten(project, name, line, expected):
    """`line`, the first of a file `name`, becomes `expected` when the store gives it "note"."""
    write(project / name, f"{line}\nnext\n")
    assert inject([record(name, ("1", "note"))]) == stats(1, 1)
    assert (project / name).read_text() == f"{expected}\nnext\n"


@pytest.mark.parametrize("name, line, expected", LEXED_LINES,
                         ids=[f"{n}:{line}" for n, line, _ in LEXED_LINES])
def test_prefix_inside_code_is_never_cut(project, name, line, expected):
    assert_line_rewritten(project, name, line, expected)


# Lines the injector cannot rewrite with certainty: they stay as they are.
# (file name, source, line number, comment text)
UNSURE_LINES = [
    ("a.py", '"""\ncolor # not a comment\n"""\n', 2, "note"),
    ("a.py", 'x = """a\n\n"""\n', 2, "note"),
    ("a.py", 'x = f"{a["b"]}"\n', 1, "note"),
    ("a.js", "const t = `a\n// b\n`;\n", 2, "note"),
    ("a.js", "x = <div>http://a</div>;\n", 1, "note"),
    ("a.c", "/* a\n // b\n*/\n", 2, "note"),
    ("a.c", "int x;\n", 1, "ends in a backslash \\"),
    ("a.php", "<?php\n$x = 1;\n", 2, "a ?> b"),
    ("a.php", "<p>http://x</p>\n", 1, "note"),
    ("a.ml", "let x = 1\n", 1, "a *) b"),
    ("a.ml", "(* open\n  x *)\n", 1, "note"),
    ("a.sh", "cat <<EOF\n# text\nEOF\n", 2, "note"),
    ("a.rb", "x = <<~EOS\n  # text\nEOS\n", 2, "note"),
    ("a.sql", "SELECT 1 # maybe\n", 1, "note"),
    ("a.lua", "--[[\n-- inside\n]]\n", 2, "note"),
    ("a.hs", "{- a\n-- b\n-}\n", 2, "note"),
    ("a.m", "%{\nx % y\n%}\n", 2, "note"),
    ("a.zig", "const s =\n    \\\\ a // b\n;\n", 2, "note"),
    ("a.rb", "case x\nwhen Array\n  /\\.#{x}\\z/\nend\n", 3, "x}\\z/"),
    ("a.rb", "x = foo\n%{a # b}\n", 2, "b}"),
    ("a.rb", "puts %{a #{b} c}\n", 1, "note"),
    ("a.zsh", "ls (#i)*.txt\n", 1, "i)*.txt"),
    ("a.zsh", "recipe=( (../)#main.aap(N[-1]) )\n", 1, "main.aap(N[-1]) )"),
    ("a.zsh", "[[ $v = <-># ]] && x\n", 1, "]] && x"),
    ("a.rb", "class_eval %{\n  def start_#{node}\n  end\n}\n", 2, "{node}"),
    ("a.rb", "x = foo /a\n  #{b}/\n", 2, "{b}/"),
]


@pytest.mark.parametrize("name, source, line, content", UNSURE_LINES,
                         ids=[f"{n}:{s.splitlines()[line - 1]}" for n, s, line, _ in UNSURE_LINES])
def test_uncertain_lines_are_left_and_reported(project, name, source, line, content):
    path = write(project / name, source)
    assert inject([record(name, (str(line), content))]) == stats(errors=[UNSURE.format(line, name)])
    assert path.read_text() == source


def left_alone(name, source, line, reason, content="note"):
    path = write(Path(name), source)
    result = inject([record(name, (str(line), content))])
    assert result == stats(errors=[f"Failed to inject comment at line {line} in {name}: {reason}"])
    assert path.read_text() == source


CONTINUED_LINES = [
    ("a.rb", 'x = "a" \\\n  "b"\n'),
    ("a.py", "x = 1 + \\\n    2\n"),
    ("a.c", "#define A 1 \\\n  + 2\n"),
    ("a.sh", "echo a \\  \n  b\n"),
    ("a.ex", 'x = "a" <> \\\n  "b"\n'),
]


@pytest.mark.parametrize("name, source", CONTINUED_LINES, ids=[n for n, _ in CONTINUED_LINES])
def test_a_line_that_goes_on_gets_no_comment(project, name, source):
    left_alone(name, source, 1, "the line goes on in the next line")


DIRECTIVE_LINES = [
    ("a.go", "//go:build windows"), ("a.go", "// +build linux"), ("a.go", "//line gen.go:10"),
    ("a.go", "//go:generate stringer -type=Pill"), ("a.go", "x := f() //nolint:errcheck"),
    ("a.go", "//export Add"),
    ("a.rs", "/// Adds two numbers."), ("a.rs", "//! The crate."), ("a.zig", "/// doc"),
    ("a.ts", '/// <reference path="globals.d.ts" />'), ("a.cs", "/// <summary>"),
    ("a.cpp", "int x; ///< the count"), ("a.c", "//! \\brief"),
    ("a.ts", "// @ts-ignore"), ("a.js", "f(); // eslint-disable-line"), ("a.js", "//# sourceMappingURL=a.js.map"),
    ("a.py", "import os  # noqa: F401"), ("a.py", "x = []  # type: List[int]"),
    ("a.rb", "# frozen_string_literal: true"), ("a.rb", "# -*- coding: utf-8 -*-"),
    ("a.sh", "# shellcheck disable=SC2086"), ("a.hs", "-- | The documentation."),
    ("a.lua", "---@param x number"), ("a.cpp", "int y; // NOLINT"), ("a.c", "// +build gccgo"),
    ("a.rb", "class Compiler # :nodoc:"),
]


@pytest.mark.parametrize("name, line", DIRECTIVE_LINES, ids=[f"{n}:{line}" for n, line in DIRECTIVE_LINES])
def test_comments_that_tools_read_are_never_rewritten(project, name, line):
    left_alone(name, f"{line}\nnext\n", 1, "the line's comment is read by a compiler or tool")


@pytest.mark.parametrize("name, line, text", [("a.go", "//\t// +build windows", "// +build windows"),
                                              ("a.go", "x := 1", "+build linux"),
                                              ("a.c", "int x;", "+build gccgo")])
def test_comments_that_would_become_directives_are_not_written(project, name, line, text):
    left_alone(name, f"{line}\n", 1, "the comment would be read by a compiler or tool", text)


# Comments that a compiler or tool reads by a sign right after the prefix, and every comment in
# Go with no blank after "//". Each stands on line 1 of a file of its language whose line 2 is an
# ordinary comment; the store is the one the extraction writes, unedited.
# (file name, the tool's line)
TOOL_COMMENTS = [
    ("a.odin", "//+build linux"), ("a.odin", "//+private"), ("a.odin", "//+build windows, darwin"),
    ("a.scala", "//> using dep com.lihaoyi::os-lib:0.9.1"), ("a.scala", "//> using scala 3.3"),
    ("a.nim", '#? replace(sub = "\\t", by = "  ")'), ("a.nim", "#? strip(startswith = \"x\")"),
    ("a.m", "function y = f(x) %#codegen"), ("a.m", "y = 1; %#ok<NASGU>"), ("a.m", "%#ok<*DEFNU>"),
    ("a.go", "//nolint"), ("a.go", "x := f() //nolint"), ("a.go", "//nolint // not used yet"),
    ("a.go", "x := f() /* why */ //nolint:errcheck"), ("a.go", "//note"),
    ("a.lua", "--!strict"), ("a.lua", "--!nonstrict"), ("a.lua", "--!optimize 2"),
    ("a.lsp", ";;;###autoload"), ("a.java", 'String s = "x"; //$NON-NLS-1$'),
    ("a.py", "#: the attribute's documentation"), ("a.py", "#%% a cell"), ("a.swift", "//: Playground text"),
    ("a.js", "//#region helpers"), ("a.java", "f(); /* a */ //$NON-NLS-1$"), ("a.ml", "(*$T f 1 = 2 *)"),
]

# An ordinary comment on line 2 of each language's file, and that line after the injection.
NEIGHBOURS = {
    "a.odin": ("x := 1 // note", "x := 1  // note"), "a.scala": ("val x = 1 // note", "val x = 1  // note"),
    "a.nim": ("let x = 1 # note", "let x = 1  # note"), "a.m": ("z = 2; % note", "z = 2;  % note"),
    "a.go": ("x := 1 // note", "x := 1  // note"), "a.lua": ("local x = 1 -- note", "local x = 1  -- note"),
    "a.lsp": ("(f) ; note", "(f)  ; note"), "a.java": ("int x; // note", "int x;  // note"),
    "a.py": ("x = 1  # note", "x = 1   # note"), "a.swift": ("let x = 1 // note", "let x = 1  // note"),
    "a.js": ("f(); // note", "f();  // note"),
    "a.ml": ("let x = 1 (* note *)", "let x = 1  (* note *)"),
}


@pytest.mark.parametrize("name, line", TOOL_COMMENTS, ids=[f"{n}:{line}" for n, line in TOOL_COMMENTS])
def test_comments_that_tools_read_by_their_mark_stay_as_they_are(project, name, line):
    neighbour, rewritten = NEIGHBOURS[name]
    path = write(project / name, f"{line}\n{neighbour}\n")
    records = remark_harvester.RemarkHarvester().scan_directory()
    refused = [e for e in records[0]["comments"] if e["line"] == "1"]
    assert refused, "the extraction stores the tool's comment"
    reason = f"Failed to inject comment at line 1 in {name}: the line's comment is read by a compiler or tool"
    assert inject(records) == stats(1, 1, errors=[reason] * len(refused))
    assert path.read_text() == f"{line}\n{rewritten}\n"


# zsh reads "#compdef" and "#autoload" as the first word of a completion file's first line, and
# Rust's compiler tests read their "//~" markers: such lines stay as they are. Elsewhere the same
# texts are ordinary comments. The store is the one the extraction writes.
# (file name, source, line, the line after the injection or None when it is left)
READ_WHERE_THEY_STAND = [
    ("_git.zsh", "#compdef git\ngit status\n", 1, None),
    ("_git.zsh", "#compdef git-pull git-push=git\n", 1, None),
    ("_hub.sh", "  #compdef -p hub-*\n", 1, None),
    ("_util.zsh", "#autoload\n_util() { :; }\n", 1, None),
    ("_x.bash", "#autoload -U _x\n", 1, None),
    ("a.rs", "fn main() {\n    let x: u8 = 256; //~ ERROR literal out of range\n}\n", 2, None),
    ("a.rs", "let a = 1;\n//~^ WARN unused variable\n", 2, None),
    ("a.rs", "f(); //~| NOTE the call\n", 1, None),
    ("a.rs", "g(); //~v ERROR below\n", 1, None),
    ("a.zsh", "x=1\n#compdef foo\n", 2, " # compdef foo"),
    ("a.zsh", "#compdefs live here\n", 1, " # compdefs live here"),
    ("a.py", "#compdef foo\n", 1, " # compdef foo"),
    ("a.js", "f(); //~ ERROR\n", 1, "f();  // ~ ERROR"),
]


@pytest.mark.parametrize("name, source, line, expected", READ_WHERE_THEY_STAND,
                         ids=[f"{n}:{s.splitlines()[line - 1].strip()}" for n, s, line, _ in READ_WHERE_THEY_STAND])
def test_comments_read_where_they_stand_are_left_and_reported(project, name, source, line, expected):
    path = write(project / name, source)
    found = remark_harvester.RemarkHarvester().extract_comments_from_file(path)
    assert [entry["line"] for entry in found["comments"]] == [str(line)]
    result = inject([found])
    lines = source.splitlines()
    if expected is None:
        assert result == stats(errors=[f"Failed to inject comment at line {line} in {name}: "
                                       "the line's comment is read by a compiler or tool"])
    else:
        assert result == stats(1, 1)
        lines[line - 1] = expected
    assert path.read_text() == "".join(f"{text}\n" for text in lines)


# Ordinary comments are written as before: a letter or a separator right after the prefix, or
# more of the prefix's own character, is no tool's mark (outside Go).
# (file name, line, the line after injecting "note")
ORDINARY_COMMENTS = [
    ("a.c", "//note", " // note"), ("a.c", "int x; //note", "int x;  // note"), ("a.c", "// note", " // note"),
    ("a.odin", "//note", " // note"), ("a.scala", "//-------------", " // note"),
    ("a.java", "//=== Section ===", " // note"), ("a.js", "//...and so on", " // note"),
    ("a.go", "// note", " // note"), ("a.go", "x := 1 // nolint is spaced", "x := 1  // note"),
    ("a.py", "# note", " # note"), ("a.py", "## note", " # note"), ("a.py", "#----", " # note"),
    ("a.nim", "## note", " # note"), ("a.sh", "#note", " # note"),
    ("a.m", "% note", " % note"), ("a.m", "%% Section", " % note"), ("a.erl", "%%% note", " % note"),
    ("a.lua", "-- note", " -- note"), ("a.lua", "--- note", " -- note"), ("a.lua", "--note", " -- note"),
    ("a.lsp", ";; note", " ; note"), ("a.ml", "(* note *)", " (* note *)"),
]


@pytest.mark.parametrize("name, line, expected", ORDINARY_COMMENTS,
                         ids=[f"{n}:{line}" for n, line, _ in ORDINARY_COMMENTS])
def test_ordinary_comments_without_a_mark_are_rewritten(project, name, line, expected):
    assert_line_rewritten(project, name, line, expected)


def test_nim_template_file_is_left_whole(project):
    # Under the standard template filter a "#" line is code: rewriting it would change the code.
    source = "#? stdtmpl | standard\n#proc page(title: string): string =\n#  result = \"\"\n<h1>$title</h1>\n"
    path = write(project / "page.nim", source)
    records = remark_harvester.RemarkHarvester().scan_directory()
    records[0]["comments"].append({"line": "4", "content": "note"})
    reason = "the file's content is of another language than its name says"
    assert inject(records) == stats(errors=[f"Failed to inject comment at line {n} in page.nim: {reason}"
                                            for n in (1, 2, 3, 4)])
    assert path.read_text() == source


# The trigraph "??/" is a backslash in ISO C and C++: at a line's end it joins the next line to it.
# (file name, source, the stored text, the reason)
TRIGRAPH_LINES = [
    ("a.c", "int x;\nint y;\n", "ends ??/", "cannot tell for certain where a comment may go on this line"),
    ("a.cpp", "int x; // old\nint y;\n", "ends ??/", "cannot tell for certain where a comment may go on this line"),
    ("a.h", "// old\nint y;\n", "what ?? / ??/", "cannot tell for certain where a comment may go on this line"),
    ("a.c", "int x; // old ??/\nint y;\n", "note", "cannot tell for certain where a comment may go on this line"),
    ("a.cpp", "#define A 1 ??/\n  + 2\n", "note", "the line goes on in the next line"),
]


@pytest.mark.parametrize("name, source, content, reason", TRIGRAPH_LINES,
                         ids=[f"{n}:{s.splitlines()[0]}:{c}" for n, s, c, _ in TRIGRAPH_LINES])
def test_a_trigraph_backslash_at_the_end_is_refused_as_a_backslash_is(project, name, source, content, reason):
    left_alone(name, source, 1, reason, content)


@pytest.mark.parametrize("name, content, expected", [
    ("a.c", "what?? no", "int x; // what?? no"), ("a.cpp", "a ??/ b", "int x; // a ??/ b"),
    ("a.go", "ends ??/", "x := 1 // ends ??/"), ("a.py", "ends ??/", "x = 1 # ends ??/")])
def test_question_marks_elsewhere_are_written(project, name, content, expected):
    code = {"a.go": "x := 1", "a.py": "x = 1"}.get(name, "int x;")
    write(project / name, f"{code}\nnext\n")
    assert inject([record(name, ("1", content))]) == stats(1, 1)
    assert (project / name).read_text() == f"{expected}\nnext\n"


@pytest.mark.skipif(shutil.which("gcc") is None, reason="needs gcc")
def test_a_written_trigraph_would_have_hidden_the_next_line_under_iso_c(project):
    source = "int f(void) {\n    int x = 1;\n    x = 2;\n    return x;\n}\nint main(void) { return f(); }\n"

    def status(text, standard):
        write(project / "t.c", text)
        subprocess.run(["gcc", f"-std={standard}", "-w", "t.c", "-o", "t"], cwd=project, check=True)
        return subprocess.run(["./t"], cwd=project).returncode

    # The fixture shows the fault: written by hand, the comment takes in "x = 2;" under C99 only.
    by_hand = source.replace("int x = 1;", "int x = 1; // ends ??/")
    assert (status(by_hand, "c99"), status(by_hand, "gnu99")) == (1, 2)
    left_alone("t.c", source, 2, "cannot tell for certain where a comment may go on this line", "ends ??/")
    assert (status(source, "c99"), status(source, "gnu99")) == (2, 2)


FOREIGN_FILES = [
    ("a.m", "#import <Foundation/Foundation.h>\n@interface A : NSObject\n@end\n"),
    ("b.m", "// category\n@implementation A (B)\n- (int)f { return 1 % 2; }\n@end\n"),
    ("k.cl", "__kernel void add(__global float *a) {\n  a[0] = 1; // one\n}\n"),
    ("j.cl", "#include \"common.h\"\nkernel void f(global int *x) { *x = 0; }\n"),
]


@pytest.mark.parametrize("name, source", FOREIGN_FILES, ids=[n for n, _ in FOREIGN_FILES])
def test_file_of_another_language_than_its_name_is_left_whole(project, name, source):
    left_alone(name, source, 2, "the file's content is of another language than its name says")


@pytest.mark.parametrize("name, source, expected", [
    ("a.m", "x = 1;\n", "x = 1; % note\n"), ("a.cl", "(defun f () 1)\n", "(defun f () 1) ; note\n")])
def test_files_of_their_own_language_are_rewritten(project, name, source, expected):
    path = write(project / name, source)
    assert inject([record(name, ("1", "note"))]) == stats(1, 1)
    assert path.read_text() == expected


@pytest.mark.parametrize("character", ["\x00", "\x07", "\x1b", "\x1f", "\x7f", "\x80", "\x9b"], ids=repr)
def test_comment_with_a_control_character_is_refused(project, character):
    left_alone("a.py", "x = 1\n", 1, "the comment holds a control character", f"a{character}b")


def test_tabs_and_line_breaks_in_a_comment_are_written(project):
    path = write(project / "a.py", "x = 1\ny = 2\n")
    assert inject([record("a.py", ("1", "a\tb"), ("2", "c\x85d\x1ce"))]) == stats(1, 2)
    assert path.read_text() == "x = 1 # a\tb\ny = 2 # c d e\n"


# A comment prefix inside a string literal, which the extraction took for a comment.
STRING_COMMENTS = [
    ("a.py", 'return "Hello # not a comment" % name'),
    ("b.py", "print('## twice')"),
    ("a.js", 'const u = "http://example.com/x";'),
    ("a.rb", "puts 'a # b'"),
    ("a.sql", "SELECT '-- x' FROM t;"),
    ("a.lua", 'print("a -- b")'),
    ("a.php", '<?php echo "a # b";'),
    ("a.sh", "echo '# x'"),
]


@pytest.mark.parametrize("name, line", STRING_COMMENTS, ids=[f"{n}:{line}" for n, line in STRING_COMMENTS])
def test_texts_taken_from_string_literals_are_not_written_back(project, name, line):
    path = write(project / name, f"{line}\nnext\n")
    found = remark_harvester.RemarkHarvester().extract_comments_from_file(path)
    assert [entry["line"] for entry in found["comments"]] == ["1"]
    assert inject([found]) == stats(errors=[
        f"Failed to inject comment at line 1 in {name}: the stored text comes from a literal of the line, not from a comment"])
    assert path.read_text() == f"{line}\nnext\n"


# A string that holds the prefix, then the line's own comment: the extraction takes the text
# from the string's prefix to the line's end (the string's end and the real comment with it).
# Written back, that text would come back one copy longer at every round trip.
STRING_THEN_COMMENT = [
    ("a.py", 't = "a # b"  # real', 'b"  # real'),
    ("b.py", "t = 'a # b'  # real", "b'  # real"),
    ("c.py", 't = f"{x} # b"  # real', 'b"  # real'),
    ("a.rb", "t = 'a # b'  # real", "b'  # real"),
    ("a.sh", 'echo "a # b"  # real', 'b"  # real'),
    ("a.js", 's = "http://x"; // real', 'x"; // real'),
    ("a.rs", 'let s = "http://x"; // real', 'x"; // real'),
    ("a.go", 's := `a // b` // real', 'b` // real'),
    ("a.c", 'f("// x", \'"\'); // real', 'x", \'"\'); // real'),
    ("a.sql", "SELECT '-- x' FROM t; -- real", "x' FROM t; -- real"),
]


@pytest.mark.parametrize("name, line, stored", STRING_THEN_COMMENT,
                         ids=[f"{n}:{line}" for n, line, _ in STRING_THEN_COMMENT])
def test_text_from_a_string_before_a_real_comment_is_never_written_back(project, capsys, name, line, stored):
    source = f"{line}\nnext\n"
    path = write(project / name, source)
    for _ in range(2):
        remark_harvester.extract_comments()
        store = json.loads((project / ".zevo" / "comments.json").read_text())
        assert [entry["content"] for entry in store[0]["comments"] if entry["line"] == "1"][0] == stored
        result = inject(store)
        assert f"Failed to inject comment at line 1 in {name}: the stored text comes from a literal of the " \
               "line, not from a comment" in result["errors"]
        assert path.read_bytes() == source.encode()


# Each language's string forms holding the opener of a block comment, or a whole triple-quoted
# string, alone on the line or before its real comment: the extraction's block expressions take
# the text inside the literal for a comment. That text is left and reported; the line keeps its
# literal and its real comment (which its own entry rewrites as itself, one blank wider).
LITERAL_FORMS = {
    "c": [('char *s = "/* x */"; // real', 'char *s = "/* x */";  // real'),
          ('char *t = "/* y */";', None),
          ('char c = \'"\'; char *u = "a /* z */ b"; // real', 'char c = \'"\'; char *u = "a /* z */ b";  // real')],
    "cpp": [('auto s = R"(/* x */)"; // real', 'auto s = R"(/* x */)";  // real'),
            ('auto t = u8"/* y */";', None)],
    "js": [('let s = "/* x */"; // real', 'let s = "/* x */";  // real'),
           ("let t = '/* y */';", None),
           ("let u = `/* y */`;", None),
           ("let v = `${a} /* y */ ${b}`; // real", "let v = `${a} /* y */ ${b}`;  // real"),
           ("let w = `a\n/* y */ b`; // real", "let w = `a\n/* y */ b`;  // real")],
    "go": [('s := "/* x */" // real', 's := "/* x */"  // real'),
           ("t := `/* y */`", None),
           ("u := `a\n/* y */ b` // real", "u := `a\n/* y */ b`  // real")],
    "sql": [("SELECT '/* y */' FROM t;", None),
            ("SELECT '/* x */' FROM t; -- real", "SELECT '/* x */' FROM t;  -- real"),
            ("SELECT 'it''s /* y */' FROM t;", None)],
    "py": [('s = """# x"""  # real', None),
           ("s = '''# y'''", None),
           ('s = f"""# x"""  # real', None),
           ("s = r'''# y''' + '''# z'''", None)],
    "rs": [('let s = "/* x */"; // real', 'let s = "/* x */";  // real'),
           ('let t = r#"/* y */"#;', None)],
    "cs": [('var s = @"/* x */"; // real', 'var s = @"/* x */";  // real'),
           ('var t = $"/* y */";', None)],
    "hs": [('s = "{- x -}" -- real', 's = "{- x -}"  -- real')],
    "lua": [('s = "--[[ x ]]" -- real', None)],
}
LITERAL_CASES = [(suffix, line, expected) for suffix, rows in LITERAL_FORMS.items() for line, expected in rows]


@pytest.mark.parametrize("suffix, line, expected", LITERAL_CASES,
                         ids=[f"{suffix}:{line}" for suffix, line, _ in LITERAL_CASES])
def test_text_found_inside_any_string_form_is_left_and_reported(project, suffix, line, expected):
    name = f"a.{suffix}"
    source = f"{line}\nnext\n"
    path = write(project / name, source)
    found = remark_harvester.RemarkHarvester().extract_comments_from_file(path)
    literal_line = str(line.count("\n") + 1)
    assert all(entry["line"] == literal_line for entry in found["comments"])
    written = [entry for entry in found["comments"] if entry["content"] == "real"]
    refused = [f"Failed to inject comment at line {literal_line} in {name}: the stored text comes from "
               "a literal of the line, not from a comment"] * (len(found["comments"]) - len(written))
    assert refused
    assert inject([found]) == stats(len(written), len(written), errors=refused)
    assert path.read_text() == (source if expected is None else f"{expected}\nnext\n")


# The same texts where they really are comments, and a docstring (the comment that Python's block
# expressions are there to find), are written as before.
@pytest.mark.parametrize("name, source, expected", [
    ("a.c", 'f("a"); /* x */\n', 'f("a"); /* x */ // x\n'),
    ("b.c", 'f("/* q */"); /* x */\n', 'f("/* q */"); /* x */ // x\n'),
    ("a.js", "let u = `a`; /* x */\n", "let u = `a`; /* x */ // x\n"),
    ("a.sql", "SELECT 'a' /* x */ FROM t;\n", "SELECT 'a' /* x */ FROM t; -- x\n"),
    ("a.py", 'def f():\n    """Return x."""\n', 'def f():\n    """Return x.""" # Return x.\n'),
    ("b.py", "x = 1\n'''Note.'''\n", "x = 1\n'''Note.''' # Note.\n"),
    ("c.py", 'def f():\n    r"""Raw \\d."""  # old\n', 'def f():\n    r"""Raw \\d."""    # Raw \\d.\n'),
    ("c.c", 'f("/* q */");\ng(); /* x */\n', 'f("/* q */");\ng(); /* x */ // x\n'),
    ("d.c", 'g(); /* x */\nf("/* q */");\n', 'g(); /* x */ // x\nf("/* q */");\n'),
], ids=["c", "c-after-a-literal", "js", "sql", "py-docstring", "py-string-statement", "py-raw-docstring",
        "c-literal-on-the-line-before", "c-literal-on-the-line-after"])
def test_block_comments_and_docstrings_are_still_written(project, name, source, expected):
    path = write(project / name, source)
    found = remark_harvester.RemarkHarvester().extract_comments_from_file(path)
    from_literals = [entry for entry in found["comments"] if entry["content"] == "q"]
    result = inject([found])
    assert result["comments_injected"] == len(found["comments"]) - len(from_literals)
    assert len(result["errors"]) == len(from_literals)
    assert path.read_text() == expected


def test_many_entries_on_one_line_each_get_their_outcome(project):
    # A minified line: texts from literals and real block comments side by side, thousands of
    # each. The line is lexed once for all of them, and each entry still gets its own outcome.
    count = 3000
    line = "".join(f'var s{k}="/* s{k} */";/* c{k} */' for k in range(count))
    path = write(project / "app.min.js", line + "\n")
    found = remark_harvester.RemarkHarvester().extract_comments_from_file(path)
    assert len(found["comments"]) == 2 * count
    result = inject([found])
    assert result == stats(1, count, errors=[
        "Failed to inject comment at line 1 in app.min.js: the stored text comes from a literal of the line, "
        "not from a comment"] * count)
    # Each comment written takes the place of the one before after one more blank.
    assert path.read_text() == line + " " * count + f"// c{count - 1}\n"


def test_a_string_on_a_line_with_its_own_comment_does_not_stop_the_rewrite(project):
    path = write(project / "a.py", 'x = "a # b"  # real\n')
    assert inject([record("a.py", ("1", "real"))]) == stats(1, 1)
    assert path.read_text() == 'x = "a # b"   # real\n'


@pytest.mark.parametrize("name, first", [("run.py", "#!/usr/bin/env python3"), ("run.sh", "#!/bin/sh"),
                                         ("lib.rs", "#![allow(dead_code)]")])
def test_interpreter_line_is_never_rewritten(project, name, first):
    path = write(project / name, f"{first}\nx\n")
    path.chmod(0o755)
    result = inject([record(name, ("1", "note"), ("2", "two"))])
    assert result["errors"] == [f"Failed to inject comment at line 1 in {name}: "
                                "the line names the script's interpreter"]
    assert result["comments_injected"] == 1
    assert path.read_text().splitlines()[0] == first
    assert stat.S_IMODE(path.stat().st_mode) == 0o755


def test_python_encoding_declaration_is_kept(project):
    path = write(project / "a.py", "# -*- coding: latin-1 -*-\nx = 1\n")
    result = inject([record("a.py", ("1", "other"), ("2", "two"))])
    assert result["errors"] == ["Failed to inject comment at line 1 in a.py: "
                                "the line declares the file's encoding"]
    assert path.read_text() == "# -*- coding: latin-1 -*-\nx = 1 # two\n"


# A text that names a "coding" turns a comment-only first or second line of a Python file into
# the file's encoding declaration; the interpreter then reads the UTF-8 bytes of "é" in the
# string below as two Latin-1 characters. After code, or on line 3, the interpreter ignores it.
DECLARING_TEXTS = [
    ("vim", "vim: set fileencoding=latin-1"),
    ("coding", "coding: latin-1"),
    ("emacs", "-*- coding: latin-1 -*-"),
    ("inside", "see xcoding=latin-1 here"),
    ("broken", "coding:\nlatin-1"),
]
DECLARING_PLACES = [
    # id, the lines before the string, the line written, whether the written line would declare
    ("line1-comment", "# head\n", 1, True),
    ("line1-blank", "\n", 1, True),
    ("line1-trailing", "x = 1\n", 1, False),
    ("line2-comment", "# head\n# second\n", 2, True),
    ("line2-blank", "\n\n", 2, True),
    ("line2-trailing", "# head\nx = 1  # old\n", 2, False),
    ("line2-after-code", "x = 1\n# second\n", 2, False),
]
STRING_LINE = 's = "\u00e9"\n'


def length_of_s(project):
    run = subprocess.run([sys.executable, "-B", "-c", "import a; print(len(a.s))"], cwd=project,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return int(run.stdout)


@pytest.mark.parametrize("head, line, declares", [p[1:] for p in DECLARING_PLACES],
                         ids=[p[0] for p in DECLARING_PLACES])
@pytest.mark.parametrize("text", [t for _, t in DECLARING_TEXTS], ids=[i for i, _ in DECLARING_TEXTS])
def test_text_that_would_declare_the_encoding_stays_off_the_first_two_lines(project, head, line, text,
                                                                             declares):
    source = head + STRING_LINE
    if declares:
        # The fixture shows the fault: the line written by hand is read as a declaration.
        lines = source.splitlines(keepends=True)
        lines[line - 1] = "# " + text.replace("\n", " ") + "\n"
        write(project / "a.py", "".join(lines))
        assert length_of_s(project) == 2
    left_alone("a.py", source, line, "the comment would be read by a compiler or tool", text)
    assert length_of_s(project) == 1


def test_text_that_would_declare_the_encoding_is_refused_among_others_on_its_line(project):
    path = write(project / "a.py", "# head\n" + STRING_LINE)
    result = inject([record("a.py", ("1", "first"), ("1", "vim: set fileencoding=latin-1"), ("1", "last"))])
    assert result == stats(1, 2, errors=["Failed to inject comment at line 1 in a.py: "
                                         "the comment would be read by a compiler or tool"])
    assert path.read_text() == "  # last\n" + STRING_LINE
    assert length_of_s(project) == 1


@pytest.mark.parametrize("text", [t for _, t in DECLARING_TEXTS], ids=[i for i, _ in DECLARING_TEXTS])
def test_text_naming_a_coding_is_written_from_line_three_on(project, text):
    path = write(project / "a.py", "# one\n# two\n# three\n" + STRING_LINE)
    result = inject([record("a.py", ("3", text))])
    if text.startswith(("coding:", "-*-")):  # read by tools wherever it stands
        assert result["comments_injected"] == 0
    else:
        assert result == stats(1, 1)
        assert path.read_text() == f" # {text}\n".join(["# one\n# two\n", STRING_LINE])
    assert length_of_s(project) == 1


# ---------------------------------------------------------------------------------------------
# Hostile values: the run holds every record and entry it reads


@pytest.mark.parametrize("planter", ["RemarkPlanter", "type('Sub', (RemarkPlanter,), {})"],
                         ids=["native", "subclass"])
@pytest.mark.parametrize("emptied", ["file", "content"])
def test_values_that_empty_the_store_lists_do_not_crash_the_run(project, planter, emptied):
    write(project / "a.py", "x = 1\n")
    write(project / "b.py", "y = 2\n")
    output = run_hostile(f"""
        import json
        from remark_planter import RemarkPlanter
        entries = [{{"line": "1", "content": "one"}}, {{"line": "1", "content": "again"}}]
        records = [{{"file": "a.py", "comments": entries}},
                   {{"file": "b.py", "comments": [{{"line": "1", "content": "two"}}]}}]
        hostile = Emptying("a.py" if "{emptied}" == "file" else "# one")
        hostile.victims = (entries, records)
        if "{emptied}" == "file":
            records[0]["file"] = hostile
        else:
            entries[0]["content"] = hostile
        del hostile
        print(json.dumps({planter}().inject_comments(records)))
    """, project)
    # The records were taken at the call; the entries of a.py were emptied before they were read
    # when its file emptied them, and taken with the record when its first content did.
    if emptied == "file":
        assert json.loads(output) == stats(1, 1)
        assert (project / "a.py").read_text() == "x = 1\n"
    else:
        assert json.loads(output) == stats(2, 3)
        assert (project / "a.py").read_text() == "x = 1  # again\n"
    assert (project / "b.py").read_text() == "y = 2 # two\n"


# ---------------------------------------------------------------------------------------------
# Replacing the file


def test_rewrite_keeps_permissions_and_leaves_no_temporary_file(project):
    path = write(project / "tool.py", "x = 1\n")
    path.chmod(0o741)
    assert inject([record("tool.py", ("1", "note"))]) == stats(1, 1)
    assert stat.S_IMODE(path.stat().st_mode) == 0o741
    assert sorted(p.name for p in project.iterdir()) == ["tool.py"]


@pytest.mark.skipif(os.geteuid() != 0, reason="only root may give a file to another owner")
def test_rewrite_keeps_owner_and_group(project):
    path = write(project / "tool.py", "x = 1\n")
    os.chown(path, 4321, 8765)
    path.chmod(0o4750)
    assert inject([record("tool.py", ("1", "note"))]) == stats(1, 1)
    info = path.stat()
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (4321, 8765, 0o4750)


@pytest.mark.parametrize("planter", [RemarkPlanter, type("Sub", (RemarkPlanter,), {})], ids=["native", "subclass"])
def test_links_are_never_written_through(project, planter):
    # Its target may be of another language than the link's name says.
    real = write(project / "src" / "real.c", "int x;\n")
    (project / "tool.py").symlink_to("src/real.c")
    (project / "same.c").symlink_to("src/real.c")
    result = planter().inject_comments([record("tool.py", ("1", "python")), record("same.c", ("1", "c")),
                                        record("src/real.c", ("1", "direct"))])
    assert result == stats(1, 1, errors=[
        "Failed to inject comment at line 1 in tool.py: the file is a symbolic link",
        "Failed to inject comment at line 1 in same.c: the file is a symbolic link"])
    assert (project / "tool.py").is_symlink() and (project / "same.c").is_symlink()
    assert real.read_text() == "int x; // direct\n"
    assert planter()._inject_comment_to_file(project / "same.c", 1, "x", "//") is False


@pytest.mark.parametrize("planter", [RemarkPlanter, type("Sub", (RemarkPlanter,), {})], ids=["native", "subclass"])
def test_environment_files_named_by_the_store_are_never_written(project, planter):
    # A store written by hand, or by an earlier version that gathered their comments.
    secrets = {".env.sh": "# export OLD_TOKEN=ghp_0123  # rotated\n",
               ".env.py": "KEY = 'x'  # old\n",
               ".envs/.production/django.py": "# DJANGO_SECRET_KEY=x\n"}
    for name, text in secrets.items():
        write(project / name, text)
    source = write(project / "src" / "env.py", "x = 1  # old\n")
    named = [".env.sh", ".envs/.production/django.py", "src/../.env.py", str(project / ".env.py")]
    records = [record(name, ("1", "new")) for name in named] + [record("src/env.py", ("1", "new"))]
    assert planter().inject_comments(records) == stats(1, 1, errors=[
        f"Unsupported file type: {name}" for name in named])
    assert {name: (project / name).read_text() for name in secrets} == secrets
    assert source.read_text() == "x = 1   # new\n"


# Another name (a hard link) of an environment file or a credential store anywhere in the work
# tree, above the start folder too: the extraction leaves it out, and the injection never writes
# it. Two ordinary names of one file are still written.
HARD_LINKS = [
    ("env-file", ".env.sh", "tools.sh", "tools.sh"),
    ("python-env", ".env.py", "src/settings.py", "src/settings.py"),
    ("ssh-folder", ".ssh/deploy.sh", "deploy.sh", "deploy.sh"),
    ("above-the-start", ".env.sh", "sub/tools.sh", "tools.sh"),
]


@pytest.mark.parametrize("planter", [RemarkPlanter, type("Sub", (RemarkPlanter,), {})], ids=["native", "subclass"])
@pytest.mark.parametrize("secret, other, named", [row[1:] for row in HARD_LINKS], ids=[row[0] for row in HARD_LINKS])
def test_another_name_of_an_environment_file_is_never_written(git_repo, monkeypatch, planter, secret, other,
                                                              named):
    top = git_repo.path
    text = "SECRET = 'x'  # rotated\n"
    write(top / secret, text)
    (top / other).parent.mkdir(parents=True, exist_ok=True)
    os.link(top / secret, top / other)
    start = top / "sub" if other.startswith("sub/") else top
    write(start / "a.py", "x = 1\n")
    os.link(start / "a.py", start / "b.py")
    monkeypatch.chdir(start)
    result = planter().inject_comments([record(named, ("1", "new")), record("b.py", ("1", "note"))])
    assert result == stats(1, 1, errors=[f"Unsupported file type: {named}"])
    assert (top / secret).read_text() == text and (top / other).read_text() == text
    assert os.path.samefile(top / secret, top / other)
    assert (start / "b.py").read_text() == "x = 1 # note\n"


def test_a_file_that_becomes_another_name_of_an_environment_file_is_judged_as_opened(git_repo):
    # The store's own text swaps the file for another name of `.env.sh` after the record was looked
    # at and before the file is opened: what was opened is judged, and nothing is written.
    top = git_repo.path
    text = "export TOKEN=x  # rotated\n"
    write(top / ".env.sh", text)
    tools = write(top / "tools.sh", "echo hi\necho there\n")

    class Swapping(str):
        def __bool__(self):
            tools.unlink()
            os.link(top / ".env.sh", tools)
            return True

    result = inject([record("tools.sh", ("1", "new"), ("2", Swapping("late")))])
    assert result == stats(errors=["Unsupported file type: tools.sh"])
    assert tools.read_text() == text and (top / ".env.sh").read_text() == text
    assert os.path.samefile(tools, top / ".env.sh")


def test_failed_write_leaves_the_original_intact(project):
    # A file size limit makes writing the replacement fail (root is not stopped by permissions).
    original = "".join(f"value_{n} = {n}\n" for n in range(40))
    write(project / "big.py", original)
    script = textwrap.dedent("""
        import json, resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
        import remark_planter
        data = [{"file": "big.py", "comments": [{"line": "1", "content": "a"},
                                                {"line": "2", "content": "b"}]}]
        print(json.dumps(remark_planter.RemarkPlanter().inject_comments(data)))
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=project, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == stats(errors=[
        "Failed to inject comment at line 1 in big.py", "Failed to inject comment at line 2 in big.py"])
    assert (project / "big.py").read_text() == original
    assert sorted(p.name for p in project.iterdir()) == ["big.py"]


def test_single_entry_rewrite(project):
    planter = RemarkPlanter()
    path = write(project / "a.py", 'x = "#"\n')
    assert planter._inject_comment_to_file(path, 1, "note", "#") is True
    assert path.read_text() == 'x = "#" # note\n'
    assert planter._inject_comment_to_file(path, 2, "note", "#") is False
    assert planter._inject_comment_to_file(path, 1, "note", "//") is False  # not this language's
    assert planter._inject_comment_to_file(project / "missing.py", 1, "note", "#") is False
    assert planter._inject_comment_to_file(str(path), 1, "again", "#") is True
    assert path.read_text() == 'x = "#"  # again\n'


def test_replaced_methods_are_used(project):
    write(project / "a.py", "x = 1\ny = 2\n")
    calls = []

    class Careful(RemarkPlanter):
        def _inject_comment_to_file(self, file_path, line_num, comment, comment_prefix):
            calls.append((Path(file_path).name, line_num, comment, comment_prefix))
            return line_num == 1 and super()._inject_comment_to_file(file_path, line_num, comment,
                                                                     comment_prefix)

    result = Careful().inject_comments([record("a.py", ("1", " # one "), ("2", "two"), ("x", "no"))])
    assert result == stats(1, 1, 1, ["Failed to inject comment at line 2 in a.py"])
    assert calls == [("a.py", 1, "one", "#"), ("a.py", 2, "two", "#")]
    assert (project / "a.py").read_text() == "x = 1 # one\ny = 2\n"


def test_interrupt_ends_the_run(project):
    write(project / "a.py", "x = 1\n")
    write(project / "b.py", "y = 2\n")

    class Interrupted(RemarkPlanter):
        def _inject_comment_to_file(self, file_path, line_num, comment, comment_prefix):
            if Path(file_path).name == "b.py":
                raise KeyboardInterrupt
            return super()._inject_comment_to_file(file_path, line_num, comment, comment_prefix)

    with pytest.raises(KeyboardInterrupt):
        Interrupted().inject_comments([record("a.py", ("1", "one")), record("b.py", ("1", "two"))])
    assert (project / "a.py").read_text() == "x = 1 # one\n"
    assert (project / "b.py").read_text() == "y = 2\n"


# ---------------------------------------------------------------------------------------------
# Bounds: files whose constructs never close


UNCLOSED_HOLES_CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    from remark_planter import RemarkPlanter
    name, head, line = sys.argv[1], sys.argv[2], sys.argv[3]
    for size in (72 << 10, 144 << 10, 288 << 10):
        count = size // len(line.encode())
        with open(name, "w", encoding="utf-8") as file:
            file.write(head + line * count)
        records = [{"file": name, "comments": [{"line": str(count), "content": "end"}]}]
        result = RemarkPlanter().inject_comments(records)
        print(size, result["comments_injected"], len(result["errors"]))
""")


@pytest.mark.parametrize("name, head, line", [
    ("a.js", "", "x = `${(\n"),
    ("a.sh", "", "$( (\n"),
    ("a.rb", "", '"#{\n'),
    ("a.ex", "", '"#{\n'),
    ("a.php", "<?php\n", '"{$a[\n'),
    ("a.cs", "", '$"{(\n'),
    ("a.kt", "", '"${\n'),
    ("a.scala", "", 's"${\n'),
    ("a.dart", "", '"${\n'),
    ("a.jl", "", '"$(\n'),
], ids=lambda value: value if value.startswith("a.") else None)
def test_holes_left_open_line_after_line_stay_within_a_memory_limit(project, name, head, line):
    # Each line opens a string and an interpolation hole inside the one before: a lexer state
    # kept per line that grows with the depth would need gigabytes for the largest file here.
    done = subprocess.run([sys.executable, "-c", UNCLOSED_HOLES_CHILD, name, head, line], cwd=project,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert [row.split()[1:] for row in done.stdout.splitlines()] == [["0", "1"]] * 3


# ---------------------------------------------------------------------------------------------
# Round trips: extraction, then injection


def python_files(root):
    return sorted(p for p in Path(root).rglob("*.py") if p.is_file() and not p.is_symlink())


def test_round_trip_on_a_small_tree(project, dialogue):
    sources = {
        "app/main.py": '#!/usr/bin/env python3\n"""Doc # with hash."""\nURL = "http://x/#top"  # the page\n'
                       'x = 1\n# plain\nS = """\n# inside\n"""\n',
        "web/app.js": 'const u = "http://x"; // address\nconst r = /\\/\\//; /* block */\n// alone\n',
        "lib/util.c": '#include <stdio.h>\n/* one */ int f(void) { return \'/\'; } // tail\n'
                      'const char *s = "// no"; /* two\n   lines */\n',
        "db/q.sql": "SELECT '--' AS x; -- pick\n",
        "bin/run.sh": "#!/bin/sh\nn=${#1} # count\necho '#'  # hash\n",
    }
    for name, text in sources.items():
        write(project / name, text)
    remark_harvester.extract_comments()
    store = json.loads((project / ".zevo" / "comments.json").read_text())
    entries = [e for r in store for e in r["comments"]]
    dialogue.answer("CONFIRM")
    remark_planter.inject_comments_from_files()
    out = dialogue.output()

    changed = {name for name, text in sources.items() if (project / name).read_text() != text}
    single = [e for e in entries if "-" not in e["line"]]
    failed = int(re.search(r"发生 (\d+) 个错误", out).group(1))
    assert f"Number of files modified: {len(changed)}" in out
    assert f"Total comments injected: {len(single) - failed}" in out
    assert f"跳过多行注释: {len(entries) - len(single)}" in out
    for name, text in sources.items():
        assert len((project / name).read_text().splitlines()) == len(text.splitlines())
    main = (project / "app/main.py").read_text()
    assert ast.dump(ast.parse(main)) == ast.dump(ast.parse(sources["app/main.py"]))
    assert main.splitlines()[0] == "#!/usr/bin/env python3"
    # The stored text is what the extraction found from the first "#", inside the string, up to
    # the line's end: the line is left as it is, its own comment too.
    assert 'URL = "http://x/#top"  # the page\n' in main and '# inside\n"""' in main
    code_kept = {
        "web/app.js": ['const u = "http://x"; // address', "const r = /\\/\\//; /* block */ // "],
        "bin/run.sh": ["#!/bin/sh", "n=${#1} # count", "echo '#'  # hash"],
        "db/q.sql": ["SELECT '--' AS x; -- pick"],
    }
    for name, heads in code_kept.items():
        for line, head in zip((project / name).read_text().splitlines(), heads):
            assert line.startswith(head), (name, line)
    assert (project / ".zevo" / "comments.json").read_text() == json.dumps(store, ensure_ascii=False,
                                                                           indent=2)


def copy_tree(source, target, *ignored):
    shutil.copytree(source, target, symlinks=True, ignore_dangling_symlinks=True,
                    ignore=shutil.ignore_patterns("__pycache__", *ignored))


def test_round_trip_on_the_standard_library(project):
    tree = project / "lib"
    copy_tree(sysconfig.get_paths()["stdlib"], tree, "site-packages", "dist-packages", "test",
              "tests", "idle_test")
    before = {}
    for path in python_files(tree):
        text = path.read_bytes()
        try:
            before[path] = (text, ast.dump(ast.parse(text)))
        except (SyntaxError, ValueError):
            before[path] = (text, None)
    records = [r for r in remark_harvester.RemarkHarvester().scan_directory(tree)
               if r["file"].endswith(".py")]
    result = inject(records)
    assert result["comments_injected"] > 10000
    unsure = [e for e in result["errors"] if "cannot tell" in e]
    assert len(unsure) < result["comments_injected"] / 50

    modified = 0
    for path, (text, tree_dump) in before.items():
        after = path.read_bytes()
        if after == text:
            continue
        modified += 1
        if tree_dump is not None:
            assert ast.dump(ast.parse(after)) == tree_dump, path  # code and strings unchanged
        old_lines = text.decode("utf-8").replace("\r\n", "\n").replace("\r", "\n").split("\n")
        new_lines = after.decode("utf-8").split("\n")
        assert len(new_lines) in (len(old_lines), len(old_lines) + 1), path
    assert modified == result["files_modified"]


class OneAtATime(RemarkPlanter):
    """The injection through the instance's own method: each entry read, rewritten and written
    on its own, one file after the other."""

    def _inject_comment_to_file(self, file_path, line_num, comment, comment_prefix):
        return super()._inject_comment_to_file(file_path, line_num, comment, comment_prefix)


def without_reasons(result):
    return dict(result, errors=[error.split(": ")[0] if error.startswith("Failed") else error
                                for error in result["errors"]])


def test_many_files_at_once_give_what_one_entry_at_a_time_gives(project):
    # Enough files for the run to share them out among threads, and files named by several
    # records whose entries meet the same lines again.
    for name in ("json", "html", "xml"):
        copy_tree(Path(sysconfig.get_paths()["stdlib"]) / name, project / "one" / name)
    for header in [h for h in sorted(Path("/usr/include").glob("*.h"))[:40] if h.is_file()]:
        shutil.copy(header, project / "one" / header.name)
    # A few entries a file: the one-at-a-time side flushes the file after each.
    records = [dict(r, comments=r["comments"][:6]) for r in remark_harvester.RemarkHarvester().scan_directory()]
    assert len(records) > 64
    again = [dict(r, comments=[dict(e, content=e["content"] + " again") for e in r["comments"][::2]])
             for r in records[::3]]
    data = records + again + [record("one/missing.py", ("1", "x"))]
    shutil.copytree(project / "one", project / "two")
    shifted = json.loads(json.dumps(data).replace('"one/', '"two/'))

    native, serial = RemarkPlanter().inject_comments(data), OneAtATime().inject_comments(shifted)
    assert without_reasons(native) == json.loads(json.dumps(without_reasons(serial)).replace('two/', 'one/'))
    assert native["comments_injected"] > 300
    for path in sorted((project / "one").rglob("*")):
        if path.is_file():
            twin = project / "two" / path.relative_to(project / "one")
            assert path.read_bytes() == twin.read_bytes(), path


@pytest.mark.parametrize("name, source, entries", [
    ("a.c", " ".join("/* c%d */" % k for k in range(200)) + "\nint x; // old\n\n",
     [("1", "c%d" % k) for k in range(200)] + [("2", "t%d" % k) for k in range(20)]
     + [("3", "b%d" % k) for k in range(20)]
     + [("1", "ends in \\"), ("1", "x */ y"), ("1", "NOLINT"), ("1", "bad\x01"), ("1", "last")]),
    ("a.py", "x = 1  # old\n\ny = '#'\n",
     [("1", "p%d" % k) for k in range(50)] + [("2", "q%d" % k) for k in range(20)]
     + [("3", "#"), ("3", "a"), ("3", "noqa"), ("3", "b")]),
    ("a.js", 'const u = "http://x"; // a\nconst r = /\\/\\//;\n',
     [("1", "j%d" % k) for k in range(40)] + [("2", "r%d" % k) for k in range(10)]),
    ("a.php", "<?php\n$x = 1; # a\n", [("2", "h%d" % k) for k in range(30)] + [("2", "x ?> y"), ("2", "z")]),
    ("a.ml", "let x = 1 (* a *)\n", [("1", "o%d" % k) for k in range(30)]),
    ("b.ml", "let x = (* a *) 1 (* b *) + 2\n", [("1", "o%d" % k) for k in range(30)]
     + [("1", "x *) y"), ("1", "(* n *)"), ("1", "last")]),
    ("a.sh", "echo '#' # a\n", [("1", "s%d" % k) for k in range(30)] + [("1", "`x`"), ("1", "t")]),
    # How the code before the blanks ends tells how a "/" on the next line reads.
    ("a.ts", "let y = a // old\n/x/g.test(s) // b\n", [("1", "t%d" % k) for k in range(40)]
     + [("2", "u%d" % k) for k in range(10)]),
    ("a.rb", "x = foo # a\n/re/ =~ s\n", [("1", "r%d" % k) for k in range(40)] + [("1", "ends \\"), ("1", "z")]),
    ("a.m", "  % old\n!ls\n", [("1", "m%d" % k) for k in range(40)]),
    # The first two lines of a Python file, where a text naming a coding is refused.
    ("b.py", "# head\nx = 1  # old\ny = 2\n",
     [("1", "h%d" % k) for k in range(30)] + [("1", "vim: set fileencoding=latin-1"), ("1", "after")]
     + [("2", "v%d" % k) for k in range(30)] + [("2", "xcoding=utf-8"), ("2", "end")]),
], ids=lambda value: value if isinstance(value, str) and value[1:2] == "." else "")
def test_many_entries_on_one_line_give_what_one_at_a_time_gives(project, name, source, entries):
    # The native run lexes again only what each entry changes; one entry at a time lexes the
    # whole line for each. Texts that cannot be written sit between those that can.
    for tree in ("one", "two"):
        write(project / tree / name, source)
    native = RemarkPlanter().inject_comments([record(name, *entries)], project / "one")
    serial = OneAtATime().inject_comments([record(name, *entries)], project / "two")
    assert without_reasons(native) == without_reasons(serial)
    assert native["comments_injected"] >= len(entries) - 5
    assert (project / "one" / name).read_bytes() == (project / "two" / name).read_bytes()


def test_round_trip_on_c_headers(project):
    gcc = shutil.which("gcc")
    headers = sorted(Path("/usr/include").glob("*.h"))
    if gcc is None or len(headers) < 20:
        pytest.skip("needs gcc and the C library headers")
    for header in headers:
        if header.is_file():
            shutil.copy(header, project / header.name)
    records = remark_harvester.RemarkHarvester().scan_directory()

    def without_comments(path):
        done = subprocess.run([gcc, "-fpreprocessed", "-dD", "-E", "-P", "-w", "-x", "c++", str(path)],
                              capture_output=True)
        return b" ".join(done.stdout.split()) if done.returncode == 0 else None

    before = {p: (p.read_bytes(), without_comments(p)) for p in project.glob("*.h")}
    result = inject(records)
    assert result["comments_injected"] > 1000
    for path, (text, stripped) in before.items():
        if path.read_bytes() != text and stripped is not None:
            assert without_comments(path) == stripped, path


def test_round_trip_on_javascript(project):
    node = shutil.which("node")
    root = Path("/usr/lib/node_modules/npm/lib")
    if node is None or not root.is_dir():
        pytest.skip("needs node and npm's sources")
    copy_tree(root, project / "npm")
    files = sorted(p for p in (project / "npm").rglob("*.js") if p.is_file())
    before = {p: p.read_bytes() for p in files}
    result = inject(remark_harvester.RemarkHarvester().scan_directory())
    assert result["comments_injected"] > 100
    changed = [path for path, text in before.items() if path.read_bytes() != text]
    assert len(changed) > 20
    for path in changed[::max(1, len(changed) // 25)]:  # a sample: each check starts node
        check = subprocess.run([node, "--check", str(path)], capture_output=True)
        assert check.returncode == 0, (path, check.stderr)


# ---------------------------------------------------------------------------------------------
# The store


@pytest.mark.parametrize("content", ["[]", "{}", "", "\ufeff[{}]", "[1, 2", "null"],
                         ids=["empty", "object", "nothing", "bom", "broken", "null"])
def test_store_without_records(project, content):
    path = write(project / "store.json", content)
    assert RemarkPlanter().load_comments_from_json(path) == ([] if content == "[]" else None)


def test_store_elements_come_back_unchanged(project):
    data = [{"file": "a.py", "extra": [1]}, 3, "x", None]
    path = write(project / "store.json", json.dumps(data))
    assert RemarkPlanter().load_comments_from_json(str(path)) == data


def test_store_that_cannot_be_read(project):
    planter = RemarkPlanter()
    (project / "dir.json").mkdir()
    os.mkfifo(project / "fifo.json")
    write(project / "latin.json", b'["\xe9"]')
    for name in ["missing.json", "dir.json", "fifo.json", "latin.json"]:
        assert planter.load_comments_from_json(project / name) is None
    assert planter.load_comments_from_json(42) is None


# ---------------------------------------------------------------------------------------------
# The message table


def test_message_table(project):
    t = remark_planter.t
    assert t("comment_file_path") == "Comments file path: {}"
    assert t("no such key") == "no such key"
    assert t("files_modified_count", 3, 4) == "Number of files modified: 3"
    assert t("comment_injection_error", "boom") == "Error during comment injection: boom"
    details = t("warning_details", 1, x=2)
    assert details == [
        "• This will overwrite existing comments in your source files",
        "• Only single-line comments (with specific line numbers) will be injected",
        "• Multi-line comment ranges (like \"1-3\") will be ignored",
        "• This operation is IRREVERSIBLE and may damage your code",
        "• Please backup your code before proceeding"]
    details.append("changed")
    assert len(t("warning_details")) == 5
    assert t("warning_message") == "This operation will MODIFY your source code files and CANNOT BE UNDORED!"
    with pytest.raises(TypeError):
        t(None)
    import lingo
    assert remark_planter.t is not lingo.t


# ---------------------------------------------------------------------------------------------
# The dialogue

WARNING = [
    "",
    "=" * 80,
    "⚠️  DANGER WARNING",
    "=" * 80,
    "This operation will MODIFY your source code files and CANNOT BE UNDORED!",
    "",
    "  • This will overwrite existing comments in your source files",
    "  • Only single-line comments (with specific line numbers) will be injected",
    "  • Multi-line comment ranges (like \"1-3\") will be ignored",
    "  • This operation is IRREVERSIBLE and may damage your code",
    "  • Please backup your code before proceeding",
    "",
    "⚠️  Please create a backup of your code before this operation!",
    "",
]
PROMPT = 'Type "CONFIRM" to proceed with comment injection: '


def store(project, data):
    text = data if isinstance(data, str) else json.dumps(data)
    return write(project / ".zevo" / "comments.json", text)


def lines_of(dialogue):
    return dialogue.output().split("\n")


def test_without_a_store_only_one_line(project, dialogue, monkeypatch):
    monkeypatch.setattr(remark_planter, "RemarkPlanter", None)  # never built
    remark_planter.inject_comments_from_files()
    (project / ".zevo").mkdir()
    remark_planter.inject_comments_from_files()
    assert dialogue.output() == "No comments.json file found in .zevo directory.\n" * 2


@pytest.mark.parametrize("content", ["[]", "{}", "", "\ufeff[]"], ids=["array", "object", "empty", "bom"])
def test_store_without_records_is_reported(project, dialogue, content):
    path = store(project, content)
    remark_planter.inject_comments_from_files()
    assert lines_of(dialogue) == [
        f"Comments file path: {path}", "Reading comments file...",
        "❌ Error during comment injection: Failed to load comments data", ""]


def test_totals_and_cancel(project, dialogue):
    store(project, [{"file": "a.py", "comments": [{}, {}]}, {"file": "b.py", "comments": []},
                    {"file": "c.py", "comments": [{}] * 5}, {"file": "d.py"}])
    dialogue.answer(" cancel ")
    remark_planter.inject_comments_from_files()
    out = lines_of(dialogue)
    assert out[:4] == [f"Comments file path: {project / '.zevo' / 'comments.json'}",
                       "Reading comments file...", "", "📊 将处理 4 个文件中的 7 个注释"]
    assert out[4:] == WARNING + [PROMPT + "Operation cancelled by user.", ""]


@pytest.mark.parametrize("answer", ["cancel", "C", " No ", "n", "CaNcEl"])
def test_cancel_answers(project, dialogue, answer):
    dialogue.answer(answer)
    assert remark_planter.show_warning_and_get_confirmation() is False
    assert dialogue.output() == "\n".join(WARNING) + "\n" + PROMPT


def test_invalid_answers_ask_again_without_the_warning(project, dialogue):
    dialogue.answer("confirm", "Confirm", "y", "yes", "", "  CONFIRM  ")
    assert remark_planter.show_warning_and_get_confirmation() is True
    invalid = PROMPT + "Invalid confirmation. Operation cancelled.\n"
    assert dialogue.output() == "\n".join(WARNING) + "\n" + invalid * 5 + PROMPT
    assert dialogue.prompts == [PROMPT] * 6


def test_confirmed_injection_reports_counts(project, dialogue):
    write(project / "a.py", "x = 1\n")
    store(project, [record("a.py", ("1", "one"), ("1-2", "range"), ("9", "beyond")),
                    record("gone.py", ("1", "x"))])
    dialogue.answer("CONFIRM")
    remark_planter.inject_comments_from_files()
    assert lines_of(dialogue)[-12:] == [
        PROMPT, "Injecting comments to source files...", "", "Comment injection completed!",
        "Number of files modified: 1", "Total comments injected: 1", "跳过多行注释: 1", "",
        "⚠️  发生 2 个错误:", "  • Failed to inject comment at line 9 in a.py",
        "  • File not found: gone.py", ""]
    assert (project / "a.py").read_text() == "x = 1 # one\n"
    assert (project / ".zevo" / "comments.json").exists()


@pytest.mark.parametrize("count, shown, more", [(0, 0, None), (5, 5, None), (7, 5, 2)])
def test_report_shows_five_errors_at_most(project, dialogue, monkeypatch, count, shown, more):
    class Reporting(RemarkPlanter):
        def inject_comments(self, comments_data, current_dir=None):
            assert current_dir == Path.cwd()
            return stats(3, 4, 0, [f"problem {n}" for n in range(count)])

    monkeypatch.setattr(remark_planter, "RemarkPlanter", Reporting)
    store(project, [record("a.py", ("1", "x"))])
    dialogue.answer("CONFIRM")
    remark_planter.inject_comments_from_files()
    report = dialogue.output().split("Comment injection completed!\n")[1].split("\n")
    expected = ["Number of files modified: 3", "Total comments injected: 4"]
    if count:
        expected += ["", f"⚠️  发生 {count} 个错误:"] + [f"  • problem {n}" for n in range(shown)]
    if more:
        expected.append(f"  • ... 还有 {more} 个错误")
    assert report == expected + [""]


@pytest.mark.parametrize("broken", [[1], [{"comments": 5}], [{"comments": None}]],
                         ids=["number", "comments-number", "comments-null"])
def test_records_without_a_length_are_reported_before_the_warning(project, dialogue, broken):
    store(project, broken)
    remark_planter.inject_comments_from_files()
    out = lines_of(dialogue)
    assert len(out) == 4 and out[2].startswith("❌ Error during comment injection: ")


def test_end_of_input_and_engine_errors_are_reported(project, dialogue, monkeypatch):
    write(project / "a.py", "x = 1\n")
    store(project, [record("a.py", ("1", "one"))])
    remark_planter.inject_comments_from_files()  # no answer: end of input
    assert lines_of(dialogue)[-2] == PROMPT + "❌ Error during comment injection: EOF when reading a line"
    assert (project / "a.py").read_text() == "x = 1\n"

    class Failing(RemarkPlanter):
        def inject_comments(self, comments_data, current_dir=None):
            raise RuntimeError("engine failed")

    monkeypatch.setattr(remark_planter, "RemarkPlanter", Failing)
    dialogue.answer("CONFIRM")
    remark_planter.inject_comments_from_files()
    assert lines_of(dialogue)[-3:] == ["Injecting comments to source files...",
                                       "❌ Error during comment injection: engine failed", ""]


def test_interrupt_passes_through(project, dialogue):
    store(project, [record("a.py", ("1", "one"))])
    dialogue.answer(KeyboardInterrupt)
    with pytest.raises(KeyboardInterrupt):
        remark_planter.inject_comments_from_files()


def test_console_script_runs_the_dialogue(project):
    write(project / "a.py", "x = 1  # old\n")
    store(project, [record("a.py", ("1", "new"))])
    script = Path(sys.executable).with_name("remark_planter")
    done = subprocess.run([str(script)], cwd=project, input="maybe\nCONFIRM\n", capture_output=True,
                          text=True, encoding="utf-8", timeout=60)
    assert done.returncode == 0, done.stderr
    assert "Invalid confirmation. Operation cancelled." in done.stdout
    assert "Total comments injected: 1" in done.stdout
    assert (project / "a.py").read_text() == "x = 1   # new\n"
