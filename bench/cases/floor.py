# The floor: vekpipe with a module that returns its input (bench/floor),
# against cat on the same file. Every other case prints its module's time as
# a multiple of this floor, measured on its own input in the same rounds.
CASES = [
    {
        "name": "floor",
        "input": "ascii_lines.txt",
        "module": "{floor}",
        "peer": ["cat", "{input}"],
        "check": "input",
    },
    {
        "name": "floor-euc",
        "input": "euc_text.txt",
        "module": "{floor}",
        "peer": ["cat", "{input}"],
        "check": "input",
    },
]
