#!/usr/bin/python3
"""Checks single-word search scores against BM25 computed here from the ranking rules alone.

usage: bm25.py DOCS RESULTS
DOCS: lines "NAME<TAB>TEXT" of lower-case words separated by single spaces (each word one
position, no stemming); RESULTS: kfindex "queries" output for single-word queries, each block
"total N" then "SCORE<TAB>NAME" lines and an empty line, preceded by a line "query WORD".
Exit status 1 and a report when a score differs by more than 1e-5 relative.
"""
import math
import sys

K1, B, FLOOR, NAME_BONUS = 1.2, 0.75, 0.01, 1.6


def main():
    docs = {}
    for line in open(sys.argv[1], encoding="utf-8"):
        name, text = line.rstrip("\n").split("\t", 1)
        docs[name] = text.split()
    n = max(len(docs), 1)
    avg = sum(len(w) for w in docs.values()) / n
    avg = avg if avg > 1 else 1
    bad = checked = 0
    word = None
    for line in open(sys.argv[2], encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("query "):
            word = line[6:]
            df = sum(1 for w in docs.values() if word in w)
            idf = max(FLOOR, math.log(1 + (n - df + 0.5) / (df + 0.5)))
            continue
        if not line or line.startswith("total"):
            continue
        score, name = line.split("\t")
        words = docs[name]
        tf, dl = words.count(word), len(words)
        want = idf * (2.2 * tf) / (tf + K1 * ((1 - B) + B * dl / avg))
        if word in name:
            want *= NAME_BONUS
        checked += 1
        if abs(float(score) - want) > 1e-5 * want:
            bad += 1
            if bad <= 10:
                print(f"{word} in {name}: ours {score}, BM25 {want:.9g}")
    print(f"{checked} scores checked, {bad} differ")
    sys.exit(1 if bad or not checked else 0)


main()
