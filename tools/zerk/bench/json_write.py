# A large JSON document read into values and written back as JSON text.
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
print(len(json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode()))
