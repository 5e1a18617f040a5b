-- A map of 1,000,000 text keys: every key set, then every key looked up.
local m = {}
for i = 0, 999999 do m["k" .. i] = i end
local s = 0
for i = 0, 999999 do s = s + m["k" .. i] end
local n = 0
for _ in pairs(m) do n = n + 1 end
print(n, s)
