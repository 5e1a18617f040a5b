-- Texts built from numbers and joined: values put into texts and texts added up (LuaJIT: no
-- // operator and no utf8 library; the text is ASCII).
local function build(lo, hi)
  if hi - lo == 1 then return "item " .. lo .. ": " .. lo * 2 .. ";" end
  local mid = math.floor((lo + hi) / 2)
  return build(lo, mid) .. build(mid, hi)
end

local total = 0
for round = 1, 30 do
  local text = build(0, 20000)
  total = total + #text
end
print(total)
