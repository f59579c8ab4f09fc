#!/usr/bin/env python3
"""Large inputs through vekpipe: ~1 GB of text with each module.

Usage: bench/large_bench.py [--scale S] [--data DIR] [--bin DIR] [--gen PATH] [--keep]

Generates ascii_lines.txt with bench/gen_data.py (--scale 10 gives ~1 GB) into DIR
(default: a fresh folder under the system's temporary directory, removed at
the end unless --keep), after checking there is room for it. Then runs
`vekpipe -d BIN MODULE FILE` for veksort, vekuniq and veknkf, and each one's
peer on the same file in the same run, and prints per module: wall times,
their ratio, vekpipe's peak RSS against the input size (target: at most 3),
and whether the output is right (veksort: the input's bytes, in sorted
order, as the peer sorts them; vekuniq: what uniq gives, and in global
mode what awk '!seen[$0]++' gives; veknkf: the ASCII
input unchanged). Exit status 1 when a run failed or a target was missed.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SORT_SWITCHES = {"KeyIsNumber": "False", "Space": "True", "ZenSpace": "False", "Tab": "True",
                 "ZenTab": "False", "Comma": "False", "ZenComma": "False", "Reverse": "False", "Key": "0"}

# module, its profile section, the peer (argv), the check of the output
CASES = [
    ("veksort", {"VekSort": SORT_SWITCHES}, ["sort", "-s", "{input}"], "peer"),
    ("vekuniq", {"VekUniq": {"Global": "False", "Negative": "False"}}, ["uniq", "{input}"], "peer"),
    ("vekuniq-global", {"VekUniq": {"Global": "True", "Negative": "False"}}, ["awk", "!seen[$0]++", "{input}"],
     "peer"),
    ("veknkf", {}, ["iconv", "-f", "EUC-JP", "-t", "SHIFT_JIS", "{input}"], "input"),
]


def run(argv, env=None, peakrss=None):
    """Runs argv with its output hashed; (seconds, peak RSS in bytes, exit status, digest, bytes out).
    With `peakrss` (bench/peakrss.c, built beside vekpipe) the peak is the command's own; a child of
    this script would count the script's memory too until it starts the command."""
    report = None
    if peakrss:
        fd, report = tempfile.mkstemp(prefix="vek-large-peak-")
        os.close(fd)
        argv = [peakrss, report] + argv
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, env=env)
    h = hashlib.sha256()
    n = 0
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        h.update(chunk)
        n += len(chunk)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    peak = usage.ru_maxrss * 1024
    if report:
        try:
            with open(report) as f:
                peak = int(f.read()) * 1024
        except (OSError, ValueError):
            pass
        os.remove(report)
    return time.monotonic() - t0, peak, p.returncode, h.hexdigest(), n


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scale", type=float, default=10.0)
    ap.add_argument("--data")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--gen", default=os.path.join(ROOT, "bench", "gen_data.py"))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--only", nargs="*", default=[])
    a = ap.parse_args()
    if not a.gen or not os.path.exists(a.gen):
        sys.exit("large_bench: gen_data.py not found (--gen PATH)")
    vekpipe = os.path.join(a.bin, "vekpipe")
    if not os.path.exists(vekpipe):
        sys.exit(f"large_bench: no vekpipe in {a.bin} (--bin DIR)")
    peakrss = os.path.join(a.bin, "peakrss")
    if not os.access(peakrss, os.X_OK):
        sys.exit(f"large_bench: no peakrss in {a.bin} (build the bench folder)")

    data = a.data or tempfile.mkdtemp(prefix="vek-large-")
    os.makedirs(data, exist_ok=True)
    need = int(100e6 * a.scale * 1.2) + (1 << 30)
    free = shutil.disk_usage(data).free
    if free < need:
        sys.exit(f"large_bench: {free >> 20} MB free in {data}, {need >> 20} MB needed")
    windir = tempfile.mkdtemp(prefix="vek-large-win-")
    status = 0
    try:
        path = os.path.join(data, "ascii_lines.txt")
        if not os.path.exists(path):
            print(f"generating ascii_lines.txt (scale {a.scale}) in {data} ...", file=sys.stderr, flush=True)
            subprocess.run([sys.executable, a.gen, data, "--scale", str(a.scale), "--only", "ascii_lines.txt"],
                           check=True, stdout=subprocess.DEVNULL)
        size = os.path.getsize(path)
        input_digest = digest(path)
        print(f"input {path}: {size / 1e6:.0f} MB")
        print(f"{'module':14} {'vekpipe s':>10} {'peer s':>8} {'ratio':>6} {'peak MB':>8} {'peak/in':>8} {'out MB':>7}  result")
        for module, profile, peer, check in CASES:
            if a.only and module not in a.only:
                continue
            with open(os.path.join(windir, "vekfilt.ini"), "w", newline="") as f:
                for sec, kv in profile.items():
                    f.write(f"[{sec}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in kv.items()))
            env = dict(os.environ, WINDIR=windir, LC_ALL="C")
            t, rss, rc, dig, n = run([vekpipe, "-d", a.bin, module.split("-")[0], path], env, peakrss)
            pt, _, prc, pdig, _ = run([x.replace("{input}", path) for x in peer], env)
            want = input_digest if check == "input" else pdig
            ok = rc == 0 and dig == want and rss <= 3 * size
            faults = []
            if rc != 0:
                faults.append(f"exit {rc}")
            if dig != want:
                faults.append(f"output differs (peer exit {prc})")
            if rss > 3 * size:
                faults.append("peak above 3x the input")
            why = f" ({', '.join(faults)})" if faults else ""
            print(f"{module:14} {t:10.1f} {pt:8.1f} {t / pt if pt else 0:6.2f} {rss / 1e6:8.0f} {rss / size:8.2f} "
                  f"{n / 1e6:7.0f}  {'pass' if ok else 'FAIL'}{why}", flush=True)
            if not ok:
                status = 1
    finally:
        shutil.rmtree(windir, ignore_errors=True)
        if not a.keep:
            if a.data:
                try:
                    os.remove(os.path.join(data, "ascii_lines.txt"))
                except OSError:
                    pass
            else:
                shutil.rmtree(data, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
