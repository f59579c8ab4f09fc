# veknkf against iconv on ~50 MB of Japanese text in each code it reads. The
# peers convert to code page 932 as veknkf does; the Shift-JIS case measures
# a pass over text that comes out unchanged. veknkf also detects the code of
# every line, which iconv, told the code, need not do.
#
# The Shift-JIS case reads the text without half-width katakana: a byte
# 0xA1-0xDF on a line veknkf has not yet decided makes it read the line as
# EUC-JP, which iconv, told the text is Shift-JIS, never does, so on text
# that holds them the two sides do unlike work. JIS X 0208 text both read as
# Shift-JIS alike and give back unchanged.
CASES = [
    {
        "name": "nkf-euc",
        "input": "euc_text.txt",
        "module": "veknkf",
        "peer": ["iconv", "-f", "EUC-JP", "-t", "CP932", "{input}"],
        "time_max": 1.0,
        "mem_max": 3.0,
        "floor_max": 3.0,
        "scale": True,
    },
    {
        "name": "nkf-jis",
        "input": "jis_text.txt",
        "module": "veknkf",
        "peer": ["iconv", "-f", "ISO-2022-JP", "-t", "CP932", "{input}"],
        "time_max": 1.0,
        "mem_max": 3.0,
        "floor_max": 3.0,
    },
    {
        "name": "nkf-sjis",
        "input": "sjis_x0208.txt",
        "module": "veknkf",
        "peer": ["iconv", "-f", "CP932", "-t", "CP932", "{input}"],
        "time_max": 1.0,
        "mem_max": 3.0,
        "floor_max": 3.0,
    },
]
