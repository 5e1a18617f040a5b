-- 1,000 programs started one after another.
for i = 1, 1000 do os.execute("true") end
