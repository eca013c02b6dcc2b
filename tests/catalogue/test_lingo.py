"""Catalogue lookup: language choice, filling rules, switching and table loading."""
import subprocess
import sys
import types

import pytest

import lingo
import lingo_en
import lingo_zh

PAGE_INFO = {"current_page": 2, "total_pages": 7, "total_commits": 65}


@pytest.fixture(autouse=True)
def keep_catalogue(monkeypatch):
    """Every test leaves the process-wide catalogue as it found it."""
    monkeypatch.setattr(lingo, "_lingo", lingo._lingo)


@pytest.mark.parametrize(
    "setting, expected",
    [
        (None, "en"),
        ("", "en"),
        ("en", "en"),
        ("fr", "en"),
        ("zh_cn", "en"),
        ("zh-tw", "en"),
        (" zh", "en"),
        ("zh", "zh"),
        ("ZH", "zh"),
        ("zh-CN", "zh"),
        ("Zh_Tw", "zh"),
    ],
    ids=repr,
)
def test_language_from_environment(monkeypatch, setting, expected):
    if setting is None:
        monkeypatch.delenv("ZEVO_LANG", raising=False)
    else:
        monkeypatch.setenv("ZEVO_LANG", setting)
    assert lingo.Lingo().language == expected
    assert lingo.Lingo(None).language == expected


@pytest.mark.parametrize("setting, expected", [("zh-cn", "zh"), ("fr", "en")])
def test_module_load_reads_environment(setting, expected):
    env = {"ZEVO_LANG": setting, "PATH": ""}
    code = "import lingo; print(lingo.get_language()); print(lingo.t('git_push_cancelled'))"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    table = lingo_zh.translations if expected == "zh" else lingo_en.translations
    assert out == [expected, table["git_push_cancelled"]]


@pytest.mark.parametrize("code", ["zh-cn", "ZH", "", "fr"], ids=repr)
def test_set_language_keeps_code_and_reads_english(code):
    lingo.set_language(code)
    assert lingo.get_language() == code
    assert lingo.t("git_commit") == "Commit Changes"


def test_switch_reaches_names_bound_before():
    from lingo import t as bound_t

    lingo.set_language("en")
    assert bound_t("git_commit") == "Commit Changes"
    lingo.set_language("zh")
    assert bound_t("git_commit") == "提交更改"
    assert lingo.get_language() == "zh"


def test_own_catalogue_is_independent_of_the_current_one(monkeypatch):
    monkeypatch.setenv("ZEVO_LANG", "en")
    lingo.set_language("en")
    chinese = lingo.Lingo("zh")
    assert chinese.t("git_commit") == "提交更改"
    assert lingo.t("git_commit") == "Commit Changes"


@pytest.mark.parametrize(
    "key, args, kwargs, expected",
    [
        ("api_call_failed", (), {}, "API call failed: {}"),
        ("api_call_failed", ("boom",), {}, "API call failed: boom"),
        ("doc_gen_read_file_failed", ("a.py",), {}, "Failed to read file {}: {}"),
        ("doc_gen_read_file_failed", ("a.py", "gone"), {}, "Failed to read file a.py: gone"),
        ("git_push_error", ("first", "second"), {}, "Error pushing to remote: first"),
        ("git_push_error", ("x",), {"extra": 1}, "Error pushing to remote: x"),
        ("git_history_page_info", (), PAGE_INFO, "Page 2 of 7 (Total: 65 commits)"),
        ("git_history_page_info", (2, 7, 65), {},
         "Page {current_page} of {total_pages} (Total: {total_commits} commits)"),
        ("messages_list", (), {}, 'Message list, format: [{"role": "user", "content": "hello"}]'),
        ("messages_list", ("x",), {"role": 1},
         'Message list, format: [{"role": "user", "content": "hello"}]'),
        ("no_such_key", (1, 2), {"a": 3}, "no_such_key"),
        ("query_booster_reading_limited", (3,), {}, "Reading first 3 files only."),
    ],
    ids=lambda v: v if isinstance(v, str) else None,
)
def test_filling_rules(key, args, kwargs, expected):
    lingo.set_language("en")
    assert lingo.t(key, *args, **kwargs) == expected


class BadFormat:
    def __init__(self, error):
        self.error = error

    def __format__(self, spec):
        raise self.error


@pytest.mark.parametrize("error", [ValueError("v"), AttributeError("a"), KeyError("k"), IndexError("i")],
                         ids=lambda e: type(e).__name__)
def test_caught_filling_errors_give_the_unfilled_text(error):
    lingo.set_language("en")
    assert lingo.t("api_call_failed", BadFormat(error)) == "API call failed: {}"


@pytest.mark.parametrize("error", [ZeroDivisionError("z"), TypeError("t"), KeyboardInterrupt()],
                         ids=lambda e: type(e).__name__)
def test_other_filling_errors_propagate(error):
    lingo.set_language("en")
    with pytest.raises(type(error)):
        lingo.t("api_call_failed", BadFormat(error))


def test_english_only_keys_come_back_as_keys_in_chinese():
    lingo.set_language("zh")
    assert lingo.t("query_booster_file_count", 3) == "query_booster_file_count"
    assert lingo.t("files") == "files"


@pytest.mark.parametrize("code, table", [("en", lingo_en), ("zh", lingo_zh)])
def test_list_entry_comes_back_as_the_same_object(code, table):
    lingo.set_language(code)
    details = lingo.t("warning_details", 1, x=2)
    assert details is table.translations["warning_details"]
    assert lingo._lingo.get("warning_details") is details
    assert len(details) == 5


def test_tables_are_bound_not_copied():
    catalogue = lingo.Lingo("en")
    assert catalogue._translations is None
    tables = catalogue.translations
    assert tables["en"] is lingo_en.translations and tables["zh"] is lingo_zh.translations
    assert catalogue.translations is tables and catalogue._translations is tables
    assert list(tables) == ["en", "zh"]


@pytest.mark.parametrize(
    "stand_in",
    [None, types.ModuleType("lingo_zh")],
    ids=["import fails", "no translations name"],
)
def test_missing_table_prints_warning_and_keys_come_back(monkeypatch, capsys, stand_in):
    monkeypatch.setitem(sys.modules, "lingo_zh", stand_in)
    chinese = lingo.Lingo("zh")
    assert chinese.t("git_commit") == "git_commit"
    assert chinese.t("git_commit") == "git_commit"
    assert lingo.Lingo("en").t("git_commit") == "Commit Changes"
    warning = "Warning: Could not load Chinese translations (zh)\n"
    # once per catalogue: the two catalogues above each try, and fail, once
    assert capsys.readouterr().out == warning * 2
    assert chinese.translations["zh"] == {}


def test_missing_english_table_in_a_fresh_process():
    code = (
        "import sys; sys.modules['lingo_en'] = None\n"
        "import lingo; lingo.set_language('en'); print(lingo.t('git_commit'))\n"
        "lingo.set_language('zh'); print(lingo.t('git_commit'))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out == ("Warning: Could not load English translations (en)\ngit_commit\n"
                   "Warning: Could not load English translations (en)\n提交更改\n")


class TextSubclass(str):
    pass


@pytest.mark.parametrize("bad", [None, b"git_commit", 3, TextSubclass("git_commit")], ids=repr)
def test_keys_that_are_not_exactly_text_are_refused(bad):
    with pytest.raises(TypeError):
        lingo.t(bad)
    with pytest.raises(TypeError):
        lingo._lingo.t(bad)
    with pytest.raises(TypeError):
        lingo._lingo.get(bad)
    with pytest.raises(TypeError):
        lingo.set_language(bad)


@pytest.mark.parametrize("bad", [b"zh", 3, TextSubclass("zh")], ids=repr)
def test_constructor_refuses_other_types(bad):
    with pytest.raises(TypeError):
        lingo.Lingo(bad)


def test_module_function_follows_a_replaced_catalogue(monkeypatch):
    monkeypatch.setattr(lingo, "_lingo", lingo.Lingo("zh"))
    assert lingo.get_language() == "zh"
    assert lingo.t("git_commit") == "提交更改"
