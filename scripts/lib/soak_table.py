"""The table at the end of scripts/soak.sh: for every test in the runs'
JUnit reports (LOGDIR/run-K.xml, or run-K-PART.xml for a stage with more
than one suite), how often it passed, failed and was skipped, the tests
that failed first. Exits 1 if a test failed or a run left no readable
report.

    python3 scripts/lib/soak_table.py LOGDIR RUNS
"""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def short(name):
    # A value-parameterized test's name ends with "  # GetParam() = <bytes>";
    # the part before it already names the row.
    return name.split("  # GetParam() = ")[0]


def main(logs, runs):
    counts = {}   # name -> [passed, failed, skipped]
    missing = []  # runs, or reports, that said nothing readable
    for k in range(1, runs + 1):
        reports = sorted(glob.glob(os.path.join(logs, f"run-{k}.xml")) +
                         glob.glob(os.path.join(logs, f"run-{k}-*.xml")))
        if not reports:
            missing.append(f"run {k}")
        for report in reports:
            try:
                cases = list(ET.parse(report).getroot().iter("testcase"))
            except (ET.ParseError, OSError):
                missing.append(os.path.basename(report))
                continue
            for case in cases:
                row = counts.setdefault(short(case.get("name", "?")), [0, 0, 0])
                if case.find("failure") is not None or case.find("error") is not None:
                    row[1] += 1
                elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
                    row[2] += 1
                else:
                    row[0] += 1

    width = max([len(n) for n in counts] + [4])
    print(f"\n{'test':<{width}}  {'passed':>6}  {'failed':>6}  {'skipped':>7}")
    for name, (p, f, s) in sorted(counts.items(), key=lambda e: (-e[1][1], e[0])):
        print(f"{name:<{width}}  {p:>6}  {f:>6}  {s:>7}")
    failed = sum(1 for row in counts.values() if row[1])
    print(f"\n{len(counts)} tests, {runs} runs: {failed} failed at least once")
    if missing:
        print("no readable results from: " + ", ".join(missing))
    return 1 if failed or missing else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
