# 1,000,000 pseudo-random whole numbers sorted.
x = 12345
l = []
for i in range(1000000):
    x = (x * 1103515245 + 12345) % 2147483648
    l.append(x)
s = sorted(l)
print(s[0], s[500000], s[999999])
