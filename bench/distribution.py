"""Markdown table rows of timing distributions, for the VM benchmarks."""

import statistics

HEADER = "| what | median ms | p10 | p90 | min | max |\n|---|---:|---:|---:|---:|---:|"


def row(label, values):
    """One row: the median, 10th and 90th percentiles, least and most of the values."""
    values = sorted(values)
    if not values:
        return f"| {label} | - | - | - | - | - |"
    p10 = values[len(values) // 10]
    p90 = values[min(len(values) - 1, len(values) * 9 // 10)]
    return (f"| {label} | {statistics.median(values):.1f} | {p10:.1f} | {p90:.1f} | {values[0]:.1f} "
            f"| {values[-1]:.1f} |")


def pooled_hyperfine(path, before):
    """The table of a hyperfine JSON export whose commands ran in turns: each
    command's runs pooled into one row, the program `before` named so."""
    import json
    runs = {}
    with open(path) as f:
        for result in json.load(f)["results"]:
            runs.setdefault(result["command"], []).extend(time * 1000 for time in result["times"])
    lines = [HEADER]
    for command, times in runs.items():
        lines.append(row("`%s`" % command.replace(before, "before"), times))
    return "\n".join(lines)


if __name__ == "__main__":
    # python3 bench/distribution.py EXPORT.json BEFORE_PROGRAM
    import sys
    print(pooled_hyperfine(sys.argv[1], sys.argv[2]))
