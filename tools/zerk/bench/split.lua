-- 100 MB of text cut into 50 million pieces at a one-byte separator.
local text = string.rep("a,", 50000000)
local pieces, n = {}, 0
for piece in string.gmatch(text, "[^,]*") do
  n = n + 1
  pieces[n] = piece
end
print(n, pieces[1], #pieces[n])
