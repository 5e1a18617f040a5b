# 100 MB of text cut into 50 million pieces at a one-byte separator.
text = "a," * 50000000
pieces = text.split(",")
print(len(pieces), pieces[0], len(pieces[-1]))
