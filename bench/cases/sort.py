# veksort against the system sort, on ~100 MB of CR LF lines of blank-separated
# words and numbers. The peer runs with -s (stable, as veksort is) and -b (a
# key starts after the blanks that lead it, as veksort skips its delimiters).
# The peer's -n also reads fractions, which veksort's integer keys ignore; the
# work is the same.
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
    },
]
