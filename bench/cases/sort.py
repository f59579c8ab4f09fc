# veksort against the system sort, on ~100 MB of CR LF lines of blank-separated
# words and numbers. The peer runs with -s (stable, as veksort is) and -b (a
# key starts after the blanks that lead it, as veksort skips its delimiters).
#
# Number keys do not mean the same on both sides. veksort reads a signed
# 32-bit integer at the key: blanks, an optional sign, digits up to the first
# other byte, so "12.5" reads 12 and a key without digits 0. sort -n also
# reads the fraction ("12.5" after "12.25"), and has no range limit. About a
# tenth of the generated numbers hold a fraction, so the two orders differ
# there; both sides read each key's number the same way otherwise, and the
# work (reading the numbers, a stable sort) is of one kind.
_SWITCHES = {"KeyIsNumber": "False", "Space": "True", "ZenSpace": "False", "Tab": "True",
             "ZenTab": "False", "Comma": "False", "ZenComma": "False", "Reverse": "False"}

CASES = [
    {
        "name": "sort-text",
        "input": "ascii_lines.txt",
        "module": "veksort",
        "profile": {"VekSort": dict(_SWITCHES, Key="0")},
        "peer": ["sort", "-s", "-b", "-k1", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "time_max": 1.0,
        "mem_max": 3.0,
        "floor_max": 6.0,
        "scale": True,
    },
    {
        "name": "sort-text-k1",
        "input": "ascii_lines.txt",
        "module": "veksort",
        "profile": {"VekSort": dict(_SWITCHES, Key="1")},
        "peer": ["sort", "-s", "-b", "-k2", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "time_max": 1.0,
        "mem_max": 3.0,
    },
    {
        "name": "sort-number-k1",
        "input": "ascii_lines.txt",
        "module": "veksort",
        "profile": {"VekSort": dict(_SWITCHES, KeyIsNumber="True", Key="1")},
        "peer": ["sort", "-s", "-n", "-b", "-k2", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "time_max": 1.0,
        "mem_max": 3.0,
        "check": None,
        "differs": "veksort reads integer keys (12.5 is 12), sort -n reads fractions too; "
                   "the orders differ on the keys that hold one",
    },
]
