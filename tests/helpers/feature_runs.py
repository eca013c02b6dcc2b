"""How each feature that reads the files the AI service chose is run against the test server: the
replies one round of chosen paths needs, the most paths one round reads, the code that runs the
round, and how many lines of input it takes."""

from __future__ import annotations

import json
import typing

from helpers.ai_server import AIServer


def choose(paths: typing.List[str]) -> str:
    return json.dumps({"files": paths, "reason": "chosen"})


def in_rounds(paths: typing.List[str], size: int) -> typing.List[typing.List[str]]:
    return [paths[at:at + size] for at in range(0, len(paths), size)]


def plan(count: int = 10) -> str:
    documents = [{"number": i, "filename": "doc%02d.md" % i, "title": "Doc %d" % i, "description": "d"}
                 for i in range(1, count + 1)]
    return json.dumps({"documents": documents, "project_analysis": "a"})


class Feature(typing.NamedTuple):
    """How one feature is run: the replies it needs for one round of chosen paths, the most
    paths one round reads, the code that runs the round, and how many lines of input it takes."""

    script: typing.Callable[[AIServer, typing.List[str]], None]
    round_size: int
    code: str
    answers: int


def script_prompt_assistant(server, paths):
    server.reply_chat(choose(paths))
    server.reply_chat("the answer")


def script_enhanced_commit(server, paths):
    server.reply_chat(choose(paths))
    server.reply_chat("feat: change")


def script_docs_writer(server, paths):
    server.reply_chat(choose(paths))
    server.reply_chat("# The document")


def script_docset(server, paths):
    server.reply_chat(plan())
    server.reply_chat(json.dumps({"files": paths, "reason": "r", "need_more_files": False}))
    server.reply_chat("# The first document")
    server.reply_chat(json.dumps({"files": []}), times=9)  # the other nine choose nothing


FEATURES = {
    "prompt-assistant": Feature(script_prompt_assistant, 8,
                                "import query_booster; query_booster.QueryBooster().enhance_prompt('task')", 0),
    # It declines the message and ends after its pause: nothing is committed.
    "enhanced-commit": Feature(script_enhanced_commit, 8, "import vcs_desk; vcs_desk.commit_changes_enhanced()", 2),
    "docs-writer": Feature(script_docs_writer, 15, "import docs_writer; docs_writer.DocsWriter().generate_doc('readme')",
                           0),
    "docset": Feature(script_docset, 100,
                      "import docset_planner; docset_planner.DocsetPlanner().generate_all_docs()", 1),
}
