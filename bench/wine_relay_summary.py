#!/usr/bin/env python3
"""Which Windows API calls a program's own code makes under wine, how often, and how long they take.

Run the program with WINEDEBUG=+timestamp,+pid,+relay (standard error to a file), then:
    bench/wine_relay_summary.py <relay log> <process id as wine prints it, e.g. 0020> [lines]
Counts only the calls whose return address lies in the program's image (0x140000000 upward:
our own code, not wine's DLLs calling each other) and only in that process (wine's own
programs load at the same address). Relay tracing slows every call, so the times are for
comparing calls with each other; the counts divided by the number of files are exact.
"""
import collections
import re
import sys

log, pid = sys.argv[1], sys.argv[2]
lines = int(sys.argv[3]) if len(sys.argv) > 3 else 45
call = re.compile(r'^(\d+\.\d+):' + pid + r':([0-9a-f]+):Call ([\w.]+)\(.*\) ret=([0-9a-f]+)$')
ret = re.compile(r'^(\d+\.\d+):' + pid + r':([0-9a-f]+):Ret  ([\w.]+)\(.*\) retval=[0-9a-f]+ ret=([0-9a-f]+)$')


def ours(address):
    return 0x140000000 <= int(address, 16) < 0x150000000


open_calls = collections.defaultdict(list)
total = collections.Counter()
count = collections.Counter()
for line in open(log, errors='replace'):
    m = call.match(line)
    if m:
        when, thread, name, address = m.groups()
        if ours(address):
            open_calls[thread].append((name, address, float(when)))
        continue
    m = ret.match(line)
    if m:
        when, thread, name, address = m.groups()
        stack = open_calls[thread]
        if ours(address) and stack and stack[-1][:2] == (name, address):
            started = stack.pop()[2]
            total[name] += float(when) - started
            count[name] += 1

print("top-level calls of our code: %.2f s in all" % sum(total.values()))
for name, seconds in total.most_common(lines):
    print("%9.3f s %8d calls %9.3f ms/call  %s" % (seconds, count[name], 1000 * seconds / count[name], name))
