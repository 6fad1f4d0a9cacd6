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
