-- Words of a large text (the file named by the first argument) counted in a table, line by line.
local counts, words, distinct = {}, 0, 0
for line in io.lines(arg[1]) do
  for w in line:gmatch("%S+") do
    local n = counts[w]
    if n == nil then distinct = distinct + 1 end
    counts[w] = (n or 0) + 1
    words = words + 1
  end
end
print(words, distinct)
