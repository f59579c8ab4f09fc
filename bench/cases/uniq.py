# vekuniq against the usual tools, on 100 MB of CR LF lines drawn from a
# pool of about 200,000 with runs of adjacent repeats.
#
# Adjacent mode is what `uniq` does; global mode is awk's (and perl's) "print
# a line the first time it is seen". Global mode on twice the text must stay close to
# twice the time: the kept lines are found through a hash index, not by
# scanning them.

ADJACENT = {"VekUniq": {"Global": "False", "Negative": "False"}}
GLOBAL = {"VekUniq": {"Global": "True", "Negative": "False"}}

CASES = [
    {
        "name": "uniq-adjacent",
        "input": "dup_lines.txt",
        "module": "vekuniq",
        "profile": ADJACENT,
        "peer": ["uniq", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "time_max": 1.0,
        "mem_max": 3.0,
        "scale": True,
    },
    {
        "name": "uniq-global",
        "input": "dup_lines.txt",
        "module": "vekuniq",
        "profile": GLOBAL,
        "peer": ["mawk", "!seen[$0]++", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "time_max": 1.0,
        "mem_max": 3.0,
        "floor_max": 4.0,
    },
    {
        "name": "uniq-global-perl",
        "input": "dup_lines.txt",
        "module": "vekuniq",
        "profile": GLOBAL,
        "peer": ["perl", "-ne", "print unless $seen{$_}++", "{input}"],
        "time_max": 1.0,
        "mem_max": 3.0,
    },
    {
        # sort -u gives each line once too, in sorted order, not at its
        # first place: the same answer to "which lines", by other means.
        "name": "uniq-global-sort-u",
        "input": "dup_lines.txt",
        "module": "vekuniq",
        "profile": GLOBAL,
        "peer": ["sort", "-u", "{input}"],
        "peer_env": {"LC_ALL": "C"},
        "ours_through": ["sort"],
        "time_max": 1.0,
        "mem_max": 3.0,
    },
    {
        "name": "uniq-global-2x",
        "input": "dup_lines.txt",
        "repeat": 2,
        "module": "vekuniq",
        "profile": GLOBAL,
        "mem_max": 3.0,
        "ratio_of": "uniq-global",
        "ratio_max": 2.3,
    },
]
