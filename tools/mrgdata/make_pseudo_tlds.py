#!/usr/bin/env python3
"""Makes the add-on's pseudo-TLD list ("PSEUDO_TLDS") from the public suffix list.

The list holds the suffixes of two and three labels under which names are registered like
top-level domains (co.uk, nsw.edu.au, github.io), one a line without a leading dot, lines
separated by CR LF. The engine takes the first suffix of the list that a host ends with, so
the three-label suffixes come first (nsw.edu.au before edu.au); within each group the
public suffix list's order stays. Wildcard (*.) and exception (!) rules are left out: they
do not name one suffix. Internationalised suffixes are written in their ASCII (punycode)
form, as hosts appear in URLs.

Source: Debian's `publicsuffix` package, /usr/share/publicsuffix/public_suffix_list.dat.
"""
import argparse
import sys


def read_rules(path, icann_only):
    rules = []
    section = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if "===BEGIN ICANN DOMAINS===" in line:
                section = "icann"
            elif "===BEGIN PRIVATE DOMAINS===" in line:
                section = "private"
            if not line or line.startswith("//"):
                continue
            rule = line.split()[0]
            if rule.startswith("*") or rule.startswith("!") or "*" in rule:
                continue
            if icann_only and section != "icann":
                continue
            try:
                rule = rule.encode("idna").decode("ascii").lower()
            except UnicodeError:
                print(f"skipped (no ASCII form): {rule}", file=sys.stderr)
                continue
            rules.append(rule)
    return rules


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--psl", default="/usr/share/publicsuffix/public_suffix_list.dat",
                    help="public suffix list (default: Debian's publicsuffix package)")
    ap.add_argument("--icann-only", action="store_true",
                    help="leave out the private section (github.io, blogspot.com, ...)")
    ap.add_argument("output", help="file to write, e.g. data/morrigal/pseudo_tlds.txt")
    args = ap.parse_args()

    rules = read_rules(args.psl, args.icann_only)
    seen = set()
    three, two = [], []
    for r in rules:
        if r in seen:
            continue
        seen.add(r)
        labels = r.count(".") + 1
        if labels == 3:
            three.append(r)
        elif labels == 2:
            two.append(r)
    with open(args.output, "w", encoding="ascii", newline="") as out:
        for r in three + two:
            out.write(r + "\r\n")
    print(f"{args.output}: {len(three)} three-label and {len(two)} two-label suffixes", file=sys.stderr)


if __name__ == "__main__":
    main()
