#!/usr/bin/env python3
"""Writes a longer version of a text song: every channel's order list is
repeated up to POSITIONS order positions, and end-order and frames follow.
Usage: bench/long_song.py SONG.txt POSITIONS OUT.txt"""
import re
import sys

ENTRIES_PER_LINE = 16


def order_lines(entries):
    lines = []
    for start in range(0, len(entries), ENTRIES_PER_LINE):
        chunk = entries[start:start + ENTRIES_PER_LINE]
        groups = ["  ".join(" ".join(chunk[i:i + 4]) for i in range(0, len(chunk), 4))]
        lines.append(f"order {start:3d}: {groups[0]}")
    return lines


def main():
    source, positions, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    lines = open(source).read().split("\n")
    header = {}
    for line in lines:
        match = re.match(r"(order-length|end-order|frames|rows|samples-per-row)\s+(\d+)", line)
        if match:
            header[match.group(1)] = int(match.group(2))
    frames_short = header["end-order"] * header["rows"] * header["samples-per-row"] - header["frames"]
    frames = positions * header["rows"] * header["samples-per-row"] - frames_short

    out = []
    pending = []  # the order entries of the channel being read
    for line in lines + [""]:
        match = re.match(r"order\s+\d+:(.*)", line)
        if match:
            pending += match.group(1).split("#")[0].split()
            continue
        if pending:
            repeated = [pending[k % len(pending)] for k in range(positions)]
            out += order_lines(repeated)
            pending = []
        line = re.sub(r"^(order-length\s+)\d+", lambda m: m.group(1) + str(positions), line)
        line = re.sub(r"^(end-order\s+)\d+", lambda m: m.group(1) + str(positions), line)
        line = re.sub(r"^(frames\s+)\d+", lambda m: m.group(1) + str(frames), line)
        out.append(line)
    open(target, "w").write("\n".join(out[:-1]) + "\n")


main()
