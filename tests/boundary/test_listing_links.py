"""Links inside the project in the project listings and the prompt assistant's tree.

A link inside the project leads only where the listing itself goes: one into `.git/`, a skipped
folder or an ignored file is left out of the listing (as one leading outside the project is), a
link to an environment file is listed by its path alone, and an ordinary link keeps its comments
and definitions. The tests look at what reached the loopback server.
"""

import json
import os

import pytest

pytestmark = [
    pytest.mark.usefixtures("english"),
    pytest.mark.filterwarnings("ignore:GitWildMatchPattern:DeprecationWarning"),
]

# Each hidden target holds a comment and a definition that a listing would send.
HIDDEN = {
    ".git/hook_notes.py": "# SECRET-GIT-COMMENT\ndef secret_git():\n    pass\n",
    "node_modules/pkg/index.py": "# SECRET-DEPENDENCY-COMMENT\ndef secret_dependency():\n    pass\n",
    "private/notes.py": "# SECRET-IGNORED-FOLDER-COMMENT\ndef secret_folder():\n    pass\n",
    "debug.log": "# SECRET-IGNORED-FILE-COMMENT\ndef secret_file():\n    pass\n",
    ".env": "# SECRET-ENV-COMMENT\nKEY=S3CRET\n",
}

# link name, target: left out of both listings.
LEFT_OUT = {
    "git_notes.py": ".git/hook_notes.py",
    "dependency.py": "node_modules/pkg/index.py",
    "private_notes.py": "private/notes.py",
    "log_reader.py": "debug.log",
}
ENVIRONMENT_LINK = ("settings.py", ".env")
ORDINARY_LINK = ("alias.py", "src/app.py")
# Links to directories, for the tree: their contents are drawn only for the ordinary one.
DIRECTORY_LINKS = {"git_folder": ".git", "dependencies": "node_modules", "private_folder": "private",
                   "sources": "src"}


@pytest.fixture
def linked_project(git_repo):
    for name, text in {**HIDDEN, ".gitignore": "private/\n*.log\n",
                       "src/app.py": "# entry point\ndef main():\n    pass\n"}.items():
        path = git_repo.path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    for name, target in [*LEFT_OUT.items(), ENVIRONMENT_LINK, ORDINARY_LINK, *DIRECTORY_LINKS.items()]:
        os.symlink(target, git_repo.path / name)
    return git_repo.path


def assert_nothing_secret(text):
    assert "SECRET" not in text
    assert "S3CRET" not in text


def test_docs_writer_lists_links_only_where_its_listing_goes(linked_project, ai_server):
    import docs_writer

    ai_server.reply_chat(json.dumps({"files": []}))

    assert docs_writer.DocsWriter().generate_doc("readme") is None

    listing = "\n".join(m["content"] for m in ai_server.requests[0].json["messages"]) + "\n"
    assert_nothing_secret(listing)
    for name in LEFT_OUT:
        assert "- %s\n" % name not in listing
    assert "- %s\n" % ENVIRONMENT_LINK[0] in listing  # its path alone
    assert "- alias.py\n  Definitions: def main()\n  Comments: entry point\n" in listing
    assert "- src/app.py\n  Definitions: def main()\n  Comments: entry point\n" in listing


def test_prompt_assistant_lists_and_draws_links_only_where_its_listing_goes(linked_project, ai_server):
    import query_booster

    ai_server.reply_chat(json.dumps({"files": ["alias.py"]}))
    ai_server.reply_chat("Answer.")

    assert query_booster.QueryBooster().enhance_prompt("task", "question") == "Answer."

    selection, answer = ai_server.requests
    listing = selection.json["messages"][1]["content"] + "\n"
    assert_nothing_secret(listing)
    for name in LEFT_OUT:
        assert "📄 %s\n" % name not in listing
    assert "📄 %s\n" % ENVIRONMENT_LINK[0] in listing
    assert "📄 alias.py\n  ├─ 定义: main\n  └─ 注释: entry point\n" in listing

    sent = answer.json["messages"][1]["content"]
    assert_nothing_secret(sent)
    assert "## alias.py\n```\n# entry point\ndef main():\n" in sent
    # The tree draws every link by its name, but the contents only of the ordinary folder link.
    for name in DIRECTORY_LINKS:
        assert "── %s/\n" % name in sent
    assert "── sources/\n│   └── app.py\n" in sent
    for hidden_name in ("hook_notes.py", "HEAD", "pkg/", "index.py", "notes.py"):
        assert hidden_name not in sent.replace("private_notes.py", "").replace("git_notes.py", "")
