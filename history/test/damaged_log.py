# Writes a damaged "history.log" the way other programs could leave it: a good run, 7 bytes of
# garbage, another run, a run whose last body byte was flipped, a completion of the first run,
# a valid frame of an unknown kind, and the first 20 bytes of a run. Prints the lengths the
# reader must account for: the bad frame, and the last run's whole frame (whose tail is
# written to the second file), then the key of "ls" by XXH3-64.
#   damaged_log.py LOG REST
import struct, sys
import xxhash

def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF

def frame(body):
    return struct.pack('<III', 0x3CC35AA5, len(body), crc32c(body)) + body

def text(s):
    b = s.encode()
    return struct.pack('<I', len(b)) + b

def run(rid, command, start):
    body = struct.pack('<BQiqqII', 1, rid, -0x80000000, start, 0, 1, 7)
    return frame(body + text(command) + text('/home/u') + text('') + text(''))

ls = run(0x11, 'ls', 1000)
pwd = run(0x13, 'pwd', 2000)
bad = bytearray(run(0x15, 'rm -rf build', 3000))
bad[-1] ^= 0xFF
completed = frame(struct.pack('<BQiq', 2, 0x11, 0, 1000000000))
unknown = frame(b'\x09')
last = run(0x17, 'make', 4000)
with open(sys.argv[1], 'wb') as f:
    f.write(ls + b'garbage' + pwd + bytes(bad) + completed + unknown + last[:20])
with open(sys.argv[2], 'wb') as f:
    f.write(last[20:])
print(len(bad), len(unknown), len(last), xxhash.xxh3_64_intdigest(b'ls'))
