"""Key scrambling: the two tables, the prefix rule, characters outside the table, round trips."""
import string

import pytest

import key_scrambler
from key_scrambler import DEOBFUSCATION_MAP, OBFUSCATION_MAP, deobfuscate_key, obfuscate_key

TABLE_CHARACTERS = set(string.ascii_letters + string.digits + "-_")
FUNCTIONS = [obfuscate_key, deobfuscate_key]


def test_tables_are_a_permutation_and_its_inverse():
    assert len(OBFUSCATION_MAP) == 64
    assert set(OBFUSCATION_MAP) == set(OBFUSCATION_MAP.values()) == TABLE_CHARACTERS
    # The inverse is built from the table, entry by entry, in the table's order.
    assert list(DEOBFUSCATION_MAP.items()) == [(v, k) for k, v in OBFUSCATION_MAP.items()]
    assert type(OBFUSCATION_MAP) is dict and type(DEOBFUSCATION_MAP) is dict


def test_published_keys_keep_restoring():
    # The recommended configuration is published with keys scrambled by this very table: a
    # change to it would make every published key unusable.
    assert obfuscate_key("sk-abcXYZ019-_") == "sk-1DGdWsJ7gtE"
    assert deobfuscate_key("sk-1DGdWsJ7gtE") == "sk-abcXYZ019-_"


@pytest.mark.parametrize(
    "text",
    ["sk-", "", "s", "sk", "SK-abc", "Sk-abc", " sk-abc", "xsk-abc", "key sk-abc", "abc-_09"],
    ids=repr,
)
@pytest.mark.parametrize("function", FUNCTIONS, ids=lambda f: f.__name__)
def test_texts_without_the_prefix_and_the_prefix_alone_are_unchanged(function, text):
    assert function(text) == text


@pytest.mark.parametrize("body", ["a.b=c d", "é中x\U0001F600y", "\udcff-_", "= .", "tab\tend\n"], ids=repr)
@pytest.mark.parametrize(
    "function, table",
    [(obfuscate_key, OBFUSCATION_MAP), (deobfuscate_key, DEOBFUSCATION_MAP)],
    ids=["obfuscate", "deobfuscate"],
)
def test_body_characters_are_substituted_one_for_one(function, table, body):
    result = function("sk-" + body)
    assert result == "sk-" + "".join(table.get(c, c) for c in body)
    assert len(result) == len(body) + 3


@pytest.mark.parametrize(
    "text",
    ["sk-proj-AbC123_xyz-789", "sk-", "sk-ünï.cødé", "sk-\udc80", "plain", "", "sk-" + string.printable],
    ids=repr,
)
def test_round_trips_in_both_orders(text):
    assert deobfuscate_key(obfuscate_key(text)) == text
    assert obfuscate_key(deobfuscate_key(text)) == text
    # Scrambling twice substitutes twice: each scrambling needs its own restoring.
    twice = obfuscate_key(obfuscate_key(text))
    assert deobfuscate_key(twice) == obfuscate_key(text)


@pytest.mark.parametrize("value", [None, b"sk-abc", 42, ["sk-"]], ids=repr)
@pytest.mark.parametrize(
    "function, parameter", [(obfuscate_key, "key"), (deobfuscate_key, "obfuscated_key")], ids=["obfuscate", "deobfuscate"]
)
def test_anything_but_text_is_a_type_error_naming_the_parameter(function, parameter, value, capsys):
    with pytest.raises(TypeError, match=parameter):
        function(value)
    assert function(**{parameter: "sk-a"}) != "sk-a"
    assert capsys.readouterr() == ("", "")


def test_module_offers_only_its_tables_and_functions():
    public = {name for name in vars(key_scrambler) if not name.startswith("_")}
    assert public == {"OBFUSCATION_MAP", "DEOBFUSCATION_MAP", "obfuscate_key", "deobfuscate_key"}
