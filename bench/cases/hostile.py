# The hostile shapes of input (bench/compare --hostile), made by
# bench/gen_hostile.py: what a text can be that ordinary text never is. Each
# module against the same peer as on ordinary text; the targets are the same
# as there, and a text of one line may take at most 1.5 times its size; on
# the short-line shapes veksort may peak at 4 times the input.
_SORT_TEXT = {"VekSort": {"KeyIsNumber": "False", "Space": "True", "ZenSpace": "False", "Tab": "True",
                          "ZenTab": "False", "Comma": "False", "ZenComma": "False", "Reverse": "False",
                          "Key": "0"}}
_SORT_NUMBER_K1 = {"VekSort": dict(_SORT_TEXT["VekSort"], KeyIsNumber="True", Key="1")}
_SORT_NUMBER_K0 = {"VekSort": dict(_SORT_TEXT["VekSort"], KeyIsNumber="True", Key="0")}
_ADJACENT = {"VekUniq": {"Global": "False", "Negative": "False"}}
_GLOBAL = {"VekUniq": {"Global": "True", "Negative": "False"}}

_SORT = ["sort", "-s", "-b", "-k1", "{input}"]
_UNIQ = ["uniq", "{input}"]
_AWK = ["mawk", "!seen[$0]++", "{input}"]
_PERL = ["perl", "-ne", "print unless $seen{$_}++", "{input}"]
_C = {"LC_ALL": "C"}


def _case(name, input, module, profile, peer, mem_max=3.0, **more):
    c = {"name": name, "input": input, "module": module, "profile": profile, "peer": peer, "peer_env": _C,
         "time_max": 1.0, "mem_max": mem_max, "hostile": True}
    c.update(more)
    return c


CASES = [
    _case("sort-identical", "identical_lines.txt", "veksort", _SORT_TEXT, _SORT),
    _case("uniq-identical", "identical_lines.txt", "vekuniq", _ADJACENT, _UNIQ),
    _case("uniq-global-identical", "identical_lines.txt", "vekuniq", _GLOBAL, _AWK),
    _case("sort-shared-prefix", "shared_prefix.txt", "veksort", _SORT_TEXT, _SORT),
    _case("uniq-global-shared-prefix", "shared_prefix.txt", "vekuniq", _GLOBAL, _AWK),
    _case("sort-group-prefix", "group_prefix.txt", "veksort", _SORT_TEXT, _SORT),
    # sort ends its last line with LF, where veksort gives the line as it was.
    _case("sort-long-line", "long_line.txt", "veksort", _SORT_TEXT, _SORT, mem_max=1.5,
          ours_through=["sh", "-c", "cat; echo"]),
    # perl, not mawk: mawk takes minutes to read one line of 500 MB.
    _case("uniq-global-long-line", "long_line.txt", "vekuniq", _GLOBAL, _PERL, mem_max=1.5),
    _case("sort-empty-lines", "empty_lines.txt", "veksort", _SORT_TEXT, _SORT),
    _case("uniq-empty-lines", "empty_lines.txt", "vekuniq", _ADJACENT, _UNIQ),
    _case("uniq-global-empty-lines", "empty_lines.txt", "vekuniq", _GLOBAL, _AWK),
    # All keys equal: both sides keep the input order (stable sorts).
    _case("sort-equal-numbers", "equal_numbers.txt", "veksort", _SORT_NUMBER_K1,
          ["sort", "-s", "-n", "-b", "-k2", "{input}"]),
    # Distinct lines that all share one value of a fixed, unkeyed hash. vekuniq
    # no longer finds its kept lines through that hash, so to it these are
    # plain distinct lines: the case stays as a regression, should a hash of
    # that kind come back.
    _case("uniq-global-collide", "collide_lines.txt", "vekuniq", _GLOBAL, _AWK),
    _case("uniq-global-collide-perl", "collide_lines.txt", "vekuniq", _GLOBAL, _PERL),
    _case("nkf-jis-switching", "iso2022_switching.txt", "veknkf", {},
          ["iconv", "-f", "ISO-2022-JP", "-t", "CP932", "{input}"]),
    # An escape sequence every byte or two.
    _case("nkf-jis-escapes", "iso2022_escapes.txt", "veknkf", {},
          ["iconv", "-f", "ISO-2022-JP", "-t", "CP932", "{input}"]),
    # Lines of pairs valid in EUC-JP and Shift-JIS alike: short ones, whose
    # look-ahead runs across the next lines, and long ones it never decides
    # (veknkf then reads them as EUC-JP).
    _case("nkf-undecided-short", "undecided_short.txt", "veknkf", {},
          ["iconv", "-c", "-f", "EUC-JP", "-t", "CP932", "{input}"]),
    _case("nkf-undecided-long", "undecided_long.txt", "veknkf", {},
          ["iconv", "-c", "-f", "EUC-JP", "-t", "CP932", "{input}"]),
    # Short lines, where the sort's tables outweigh the text itself.
    _case("sort-two-byte-lines", "two_byte_lines.txt", "veksort", _SORT_TEXT, _SORT, mem_max=4.0),
    _case("sort-tiny-lines", "tiny_lines.txt", "veksort", _SORT_TEXT, _SORT, mem_max=4.0),
    _case("sort-integers", "integers.txt", "veksort", _SORT_NUMBER_K0,
          ["sort", "-s", "-n", "-b", "-k1", "{input}"], mem_max=4.0, floor_max=12.0),
    _case("uniq-global-two-byte-lines", "two_byte_lines.txt", "vekuniq", _GLOBAL, _AWK),
]
