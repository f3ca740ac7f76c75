#!/usr/bin/env python3
"""Which Windows API calls a program's own code makes under wine, how often, and how long they take.

Run the program with WINEDEBUG=+timestamp,+pid,+relay (standard error to a file), then:
    bench/wine_relay_summary.py [--phases] [--files N] <relay log> <process id as wine prints it,
                                e.g. 0020> [lines]
Counts only the calls whose return address lies in the program's image (0x140000000 upward:
our own code, not wine's DLLs calling each other) and only in that process (wine's own
programs load at the same address). Relay tracing slows every call, so the times are for
comparing calls with each other; the counts divided by the number of files are exact.

--phases splits the calls at the phase marks of bench_wine_phases (its call
IsProcessorFeaturePresent(0xE000000N) at the start of phase N) and prints, per phase, the calls per file (--files, default 1) and the
most frequent calls; --files alone divides the overall counts the same way.
"""
import collections
import re
import sys

PHASES = ["check", "download", "prepare", "journal", "swap", "verify", "durable names", "state",
          "clean-up", "after the install"]

args = sys.argv[1:]
by_phase = "--phases" in args
if by_phase:
    args.remove("--phases")
files = 1
if "--files" in args:
    at = args.index("--files")
    files = int(args[at + 1])
    del args[at:at + 2]
log, pid = args[0], args[1]
lines = int(args[2]) if len(args) > 2 else (8 if by_phase else 45)
call = re.compile(r'^(\d+\.\d+):' + pid + r':([0-9a-f]+):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$')
ret = re.compile(r'^(\d+\.\d+):' + pid + r':([0-9a-f]+):Ret  ([\w.]+)\(.*\) retval=[0-9a-f]+ ret=([0-9a-f]+)$')
mark = re.compile(r'^0*e000000([0-9a-f])$')


def ours(address):
    return 0x140000000 <= int(address, 16) < 0x150000000


open_calls = collections.defaultdict(list)
total = collections.defaultdict(collections.Counter)  # phase -> name -> seconds
count = collections.defaultdict(collections.Counter)  # phase -> name -> calls
phase = None
for line in open(log, errors='replace'):
    m = call.match(line)
    if m:
        when, thread, name, arguments, address = m.groups()
        if not ours(address):
            continue
        if name.endswith("IsProcessorFeaturePresent"):
            marked = mark.match(arguments.strip())
            if marked:
                phase = int(marked.group(1), 16)
                continue
        open_calls[thread].append((name, address, float(when), phase))
        continue
    m = ret.match(line)
    if m:
        when, thread, name, address = m.groups()
        stack = open_calls[thread]
        if ours(address) and stack and stack[-1][:2] == (name, address):
            _, _, started, in_phase = stack.pop()
            key = in_phase if by_phase else None
            total[key][name] += float(when) - started
            count[key][name] += 1


FILE_FUNCTIONS = re.compile(r'stat|open|close|read|write|find|access|mkdir|rmdir|unlink|remove|'
                            r'rename|flush|fput|getcwd|chdir|seek|commit|chsize|utime|chmod')


def pure_runtime(name):
    return name.startswith("msvcrt.") and not FILE_FUNCTIONS.search(name[len("msvcrt."):])


def report(title, seconds, calls):
    # The C runtime's own work (msvcrt: memcpy, malloc, ...) makes no system call and costs
    # little without relay tracing; it is counted apart. Its file functions (_wstat64, ...) do
    # call the system and count with the rest.
    runtime = sum(n for name, n in calls.items() if pure_runtime(name))
    system = collections.Counter({name: n for name, n in calls.items() if not pure_runtime(name)})
    print("%s: %.1f system calls per file (%d), %.1f C runtime calls per file; %.2f s under relay" %
          (title, sum(system.values()) / files, sum(system.values()), runtime / files,
           sum(seconds.values())))
    calls = system
    # Per phase the most frequent calls; overall the ones that took longest.
    order = calls.most_common(lines) if by_phase else \
        [(name, calls[name]) for name, _ in seconds.most_common(lines)]
    for name, n in order:
        print("  %9.1f per file %9.3f ms/call  %s" % (n / files, 1000 * seconds[name] / n, name))


if by_phase:
    for key in sorted(k for k in count if k is not None):
        report(PHASES[key] if key < len(PHASES) else "phase %d" % key, total[key], count[key])
    if None in count:
        report("before the first mark", total[None], count[None])
else:
    report("top-level calls of our code", total[None], count[None])
