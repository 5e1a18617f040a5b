# Large texts made by repeating a short one: 100 MB at a time.
total = 0
for _ in range(20):
    total += len("ab" * 50000000)
print(total)
