# A map of 1,000,000 text keys: every key set, then every key looked up.
m = {}
for i in range(1000000):
    m["k%d" % i] = i
s = 0
for i in range(1000000):
    s += m["k%d" % i]
print(len(m), s)
