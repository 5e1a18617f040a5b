# Texts built from numbers and joined: values put into texts with f-strings and texts added up.
def build(lo, hi):
    if hi - lo == 1:
        return f"item {lo}: {lo * 2};"
    mid = (lo + hi) // 2
    return build(lo, mid) + build(mid, hi)


total = 0
for rnd in range(30):
    text = build(0, 20000)
    total += len(text)
print(total)
