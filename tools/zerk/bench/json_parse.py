# A large JSON document (the file named by the first argument) read into values.
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
print(len(doc))
