-- 1,000,000 pseudo-random whole numbers sorted.
local x = 12345
local l = {}
for i = 1, 1000000 do
  x = (x * 1103515245 + 12345) % 2147483648
  l[i] = x
end
table.sort(l)
print(l[1], l[500001], l[1000000])
