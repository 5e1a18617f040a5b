# Words of a large text (the file named by the first argument) counted in a dict, line by line.
import sys

counts = {}
words = 0
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        for w in line.split():
            counts[w] = counts.get(w, 0) + 1
            words += 1
print(words, len(counts))
