-- Large texts made by repeating a short one: 100 MB at a time.
local total = 0
for _ = 1, 20 do
  total = total + #string.rep("ab", 50000000)
end
print(total)
