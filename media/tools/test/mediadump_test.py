#!/usr/bin/env python3
"""mediadump from the shell, one row a case: `info` lines, `pcm` output byte for byte against
ffmpeg's f32le decode of the same file, `pcm --i32` of FLAC files against flac's own decode,
the error path (samples so far, the error's name, status 1) and usage errors. The files are the
fixtures of media/audiofile/test/fixtures.txt, media/flac/test/fixtures.txt,
media/vorbis/test/fixtures.txt, and of media/mp3 and media/mp4sound for MPEG audio and ALAC.

  mediadump_test.py MEDIADUMP FIXTURES_DIR
"""
import os
import re
import struct
import subprocess
import sys

dump, fx = sys.argv[1], sys.argv[2]


def f(name):
    return os.path.join(fx, name)


def ref(name):
    with open(f(name), 'rb') as h:
        return h.read()


def info(fmt, codec, known=1, frames=44100):
    return (f'format={fmt}\ncodec={codec}\nrate=44100\nchannels=2\ntotal_frames={frames}\n'
            f'known={known}\nchannel_mask=3\n').encode()


def s16_as_s32(raw):
    """flac's 16-bit raw decode as the 32-bit integers `pcm --i32` writes."""
    return b''.join(int.from_bytes(raw[i:i + 2], 'little', signed=True).to_bytes(4, 'little',
                                                                             signed=True)
                    for i in range(0, len(raw), 2))


flac_s32 = s16_as_s32(ref('flac-s16-8.flac.raw'))
PCM_USAGE = 'usage: mediadump pcm [--i32] [--strict] [--seek FRAME] FILE'

# (args, stdout wanted (bytes, or None for any), text wanted in stderr, status)
rows = [
    (['info', f('s16.wav')], info('riff', 'pcm_int'), '', 0),
    (['info', f('rf64.wav')], info('rf64', 'pcm_int'), '', 0),
    (['info', f('s16.aiff')], info('aiff', 'pcm_int'), '', 0),
    (['info', f('fl32.aifc')], info('aifc', 'pcm_float'), '', 0),
    (['info', f('f64.wav')], info('riff', 'pcm_float'), '', 0),
    (['info', f('alaw.wav')], info('riff', 'alaw'), '', 0),
    (['info', f('mulaw.wav')], info('riff', 'mulaw'), '', 0),
    (['info', f('short.wav')], info('riff', 'pcm_int', frames=44099), '', 0),
    (['info', f('theora.ogg')], b'', 'Unsupported_Codec', 1),
    # Picture bytes that read as MPEG audio frames: an AVI's sound is left to the system.
    (['info', f('raw-bgr24.avi')], b'', 'Unsupported_Codec', 1),
    (['info', f('ima4.aifc')], b'', 'Unsupported_Codec', 1),
    (['info', f('missing.wav')], b'', 'missing.wav: No such file or directory', 1),
    (['pcm', f('short.wav')], ref('s16.wav.f32')[:44099 * 8], 'Truncated', 1),
    (['pcm', f('short.aiff')], ref('s16.aiff.f32')[:44099 * 8], 'Truncated', 1),
    (['pcm', f('theora.ogg')], b'', 'Unsupported_Codec', 1),
    (['info', f('flac-s16-8.flac')], info('flac', 'flac', frames=132300), '', 0),
    (['info', f('vorbis-stereo-44k-q5.ogg')], info('ogg', 'vorbis', frames=88200), '', 0),
    (['pcm', '--i32', f('flac-s16-8.flac')], flac_s32, '', 0),
    (['pcm', '--i32', f('flac-s16-cut.flac')], None, 'Truncated', 1),
    # A damaged frame ends the read with its error, after the frames before it.
    (['pcm', '--i32', f('flac-s16-flip.flac')], flac_s32[:4096 * 8], 'Crc_Mismatch', 1),
    # --seek FRAME: the straight read from that frame.
    (['pcm', '--seek', '1000', f('s16.wav')], ref('s16.wav.f32')[1000 * 8:], '', 0),
    (['pcm', '--i32', '--seek', '60000', f('flac-s16-8.flac')], flac_s32[60000 * 8:], '', 0),
    (['pcm'], b'', PCM_USAGE, 2),
    (['pcm', '--f64', f('s16.wav')], b'', PCM_USAGE, 2),
    (['pcm', '--seek', f('s16.wav')], b'', PCM_USAGE, 2),
    (['pcm', '--seek', '-5', f('s16.wav')], b'', PCM_USAGE, 2),
    (['info', 'a', 'b'], b'', 'usage: mediadump info FILE', 2),
    (['frobnicate', 'x'], b'', "unknown verb 'frobnicate'", 2),
    (['--help'], None, '', 0),
    # MPEG audio: the head, the frame count and the trims of the LAME tag; its samples decoded
    # here (checked against ffmpeg's within the standard's accuracy limit by media/mp3's tests).
    (['info', f('cbr128.mp3')], info('mpeg', 'mp3', frames=88200) +
     b'frames=78\nframes_known=1\nskip=1105\ntrim_end=89305\ntrim_total=89856\n', '', 0),
    (['info', f('cbr128_notag.mp3')], info('mpeg', 'mp3', frames=89856) +
     b'frames=78\nframes_known=1\nskip=0\ntrim_end=0\ntrim_total=0\n', '', 0),
    (['pcm', f('cbr128.mp3')], None, '', 0),
    # ALAC in MP4 through the probe's row, sample for sample.
    (['info', f('s16.m4a')], info('none', 'none', frames=57330), '', 0),
    (['pcm', f('s16.m4a')], ref('s16.m4a.f32'), '', 0),
    # The same coding in a QuickTime file (its codec box inside "wave", a second handler).
    (['info', f('s16.mov')], info('none', 'none', frames=57330), '', 0),
    (['pcm', f('s16.mov')], ref('s16.m4a.f32'), '', 0),
    # Matroska and MP4 give no container code; Matroska gives its track's coding, MP4 none.
    (['info', f('ms-stereo.mka')], b'format=none\ncodec=vorbis\nrate=44100\nchannels=2\n'
     b'total_frames=110250\nknown=1\nchannel_mask=3\n', '', 0),
    (['info', f('aac.m4a')], b'', 'Unsupported_Codec', 1),
]
for name in ['s16.wav', 'u8.wav', 's24.wav', 's32.wav', 'f32.wav', 'f64.wav', 'alaw.wav',
             'mulaw.wav', 'rf64.wav', 's16.aiff', 'fl32.aifc']:
    rows.append((['pcm', f(name)], ref(name + '.f32'), '', 0))

# Opus in Matroska and WebM: the length `info` gives and the straight read are opusdec's (of the
# Ogg file remuxed) and ffmpeg's, and a seek anywhere gives as many frames as the straight read
# has from the target on, the same ones but for what the decoders' reset leaves: the decoding
# starts afresh at the cluster before the target (at least 80 ms before it), and a hybrid
# packet's SILK gain is coded against the gain of the frame before, which a reset decoder does
# not have (it takes the standard's starting value). Until the stream's own gains bring it back
# the samples differ, by at most 0.01 (20 noise seeds of this content: 0.0047 at most, for up
# to 10 s; CELT-only stretches come back within a frame or two); after that they are the
# straight read's again, bit for bit.
def seek_holds(seek, straight, rate=48000):
    if seek == straight:
        return True
    if len(seek) != len(straight):
        return False
    a = struct.unpack(f'<{len(seek) // 4}f', seek)
    b = struct.unpack(f'<{len(straight) // 4}f', straight)
    apart = [i for i in range(len(a)) if a[i] != b[i]]
    return max(abs(a[i] - b[i]) for i in apart) <= 0.01 and apart[-1] < 2 * 15 * rate


def frames_of(command):
    return len(subprocess.run(command, capture_output=True, check=True).stdout) // 8


# Checks made in place: (what, held, why not).
checked = []
opus_length = frames_of(['opusdec', '--quiet', '--rate', '48000', '--float', f('opus-long.opus'),
                         '-'])
for name in ['opus-long.mkv', 'opus-long.webm']:
    straight = subprocess.run([dump, 'pcm', f(name)], capture_output=True).stdout
    want = frames_of(['ffmpeg', '-nostdin', '-v', 'error', '-i', f(name), '-f', 'f32le', '-'])
    # The length as `info` gives it and as the straight read has it: opusdec's and ffmpeg's.
    text = subprocess.run([dump, 'info', f(name)], capture_output=True, text=True).stdout
    if f'total_frames={want}\n' not in text or want != opus_length or len(straight) != want * 8:
        rows.append((['info', f(name)], f'total_frames={want} (opusdec {opus_length}, '
                     f'straight read {len(straight) // 8})'.encode(), '', 0))
    for frame in [1, 3839, 288192, 1000017, 2500017, want - 1]:
        seek = subprocess.run([dump, 'pcm', '--seek', str(frame), f(name)], capture_output=True)
        checked.append((f'pcm --seek {frame} {name}', seek.returncode == 0 and
                        seek_holds(seek.stdout, straight[frame * 8:]),
                        f'status {seek.returncode}, {len(seek.stdout)} bytes, not the straight '
                        f'read from the target within the reset rule'))

# Vorbis in WebM and Matroska as ffmpeg and mkvmerge write them: `info` gives the length the
# straight read has, and a seek to frame F gives the straight read's frames from F on, exactly
# where the block times are exact (mkvmerge's ticks of about a frame, a file of one cluster),
# else within a millisecond's frames (ffmpeg's times are whole milliseconds), and as many as
# the length leaves. The 8 s sweep's targets span its clusters, the last frame's too.
def landing(seek, straight, at, reach):
    """The offset from frame `at` of the straight read at which the seek's first 500 frames
    stand, or None."""
    head = seek[:500 * 8]
    for d in range(reach + 1):
        for e in (-d, d):
            if at + e >= 0 and straight[(at + e) * 8:(at + e) * 8 + len(head)] == head:
                return e
    return None


for name, targets, exact in [
        ('seek-sweep.webm', [0, 1000, 150000, 199999, 200000, 250000, 300000, 383000, 383999],
         False),
        ('ms-stereo.mka', [1, 30001, 60000, 100000], True),
        ('ms-remux.mkv', [1, 30001, 60000, 100000], True)]:
    straight = subprocess.run([dump, 'pcm', f(name)], capture_output=True).stdout
    text = subprocess.run([dump, 'info', f(name)], capture_output=True, text=True).stdout
    rate = int(re.search(r'rate=(\d+)', text).group(1))
    total = int(re.search(r'total_frames=(\d+)', text).group(1))
    checked.append((f'info {name}', total == len(straight) // 8,
                    f'total_frames={total}, the straight read {len(straight) // 8} frames'))
    ms = 0 if exact else rate // 1000
    for frame in targets:
        seek = subprocess.run([dump, 'pcm', '--seek', str(frame), f(name)], capture_output=True)
        frames = len(seek.stdout) // 8
        e = landing(seek.stdout, straight, frame, 4 * rate // 1000)
        checked.append((f'pcm --seek {frame} {name}', seek.returncode == 0 and
                        e is not None and abs(e) <= ms and frames == total - frame,
                        f'status {seek.returncode}, {frames} frames (wanted {total - frame}), '
                        f'the straight read\'s from {frame} moved by {e}'))

# Damage: a decoder plays over it (silence, or a packet passed over) and says so on stderr;
# --strict stops where it begins, with status 1. Lost Ogg pages (Opus, Vorbis: the third page
# from the end cut out) and an MP3 frame whose side information points before the stream.
import tempfile

from ogg_crc import ogg_crc
tmp = tempfile.TemporaryDirectory()


def without_page(name):
    data = ref(name)
    pages = []
    at = data.find(b'OggS')
    while at >= 0:
        pages.append(at)
        at = data.find(b'OggS', at + 4)
    out = os.path.join(tmp.name, 'lost-' + name)
    with open(out, 'wb') as h:
        h.write(data[:pages[-3]] + data[pages[-2]:])
    return out, int.from_bytes(data[pages[-4] + 6:pages[-4] + 14], 'little')


lost_opus, opus_granule = without_page('opus-celt-st-96.opus')
lost_vorbis, _ = without_page('vorbis-stereo-44k-q5.ogg')
mp3 = bytearray(ref('cbr128.mp3'))
first_audio = mp3.find(b'\xff\xfb', mp3.find(b'\xff\xfb') + 4) # the frame after the LAME tag
mp3[first_audio + 4] = 0xFF # main_data_begin 511: nothing is there
bad_mp3 = os.path.join(tmp.name, 'bad-side-info.mp3')
open(bad_mp3, 'wb').write(mp3)
opus_whole = subprocess.run([dump, 'pcm', f('opus-celt-st-96.opus')], capture_output=True).stdout
vorbis_whole = subprocess.run([dump, 'pcm', f('vorbis-stereo-44k-q5.ogg')],
                              capture_output=True).stdout
lost_at = opus_granule - 312
rows += [
    (['pcm', lost_opus], None, '1 damaged stretch played as silence or passed over, the first at '
     f'frame {lost_at}', 0),
    (['pcm', '--strict', lost_opus], opus_whole[:lost_at * 8], f'damaged at frame {lost_at}', 1),
    (['pcm', lost_vorbis], None, '1 damaged stretch played', 0),
    (['pcm', '--strict', lost_vorbis], None, 'damaged at frame', 1),
    (['pcm', bad_mp3], None, '1 damaged stretch played', 0),
    (['pcm', '--strict', bad_mp3], b'', 'damaged at frame 0', 1),
]
# A frame of MPEG audio whose header is broken (its sync bytes zeroed; the packet positions are
# ffprobe's) is passed over and reported where it was: the decode is the clean file's up to
# there and leaves it within the next frame; --strict gives that much. Layer II plays on as long
# as mpg123 plays it (Layer III's end trim is then a frame off, where the peers disagree).
for name in ['cbr128.mp3', 'layer2.mp2']:  # frames of 1152 samples
    data = bytearray(ref(name))
    at = int(re.findall(r'\d+', open(f(name + '.pos')).read())[20])
    data[at:at + 2] = b'\0\0'
    broken = os.path.join(tmp.name, 'broken-' + name)
    open(broken, 'wb').write(data)
    clean = subprocess.run([dump, 'pcm', f(name)], capture_output=True).stdout
    played = subprocess.run([dump, 'pcm', broken], capture_output=True)
    rows.append((['pcm', broken], None, '1 damaged stretch played as silence or passed over', 0))
    n = int((re.findall(rb'the first at frame (\d+)', played.stderr) or [b'-1'])[0])
    differs = next(i for i in range(0, len(clean), 8) if clean[i:i + 8] != played.stdout[i:i + 8])
    if not n * 8 <= differs < (n + 1152) * 8:
        rows.append((['pcm', broken], f'damage reported at {n}, the decode differs from '
                     f'{differs // 8}'.encode(), '', 0))
    rows.append((['pcm', '--strict', broken], clean[:n * 8], f'damaged at frame {n}', 1))
    if name.endswith('.mp2'):
        peer = subprocess.run(['mpg123', '-q', '-s', broken], capture_output=True).stdout
        if len(played.stdout) // 8 != len(peer) // 4:
            rows.append((['pcm', broken], f'{len(peer) // 4} frames, as mpg123'.encode(), '', 0))
# A frame of lame's -p file whose side information has a bit flipped (its CRC-16 then fails):
# played as it stands and told as damage; --strict stops there (the clean decode up to it).
data = bytearray(ref('crc.mp3'))
at = int(re.findall(r'\d+', open(f('crc.mp3.pos')).read())[10])
data[at + 6 + 3] ^= 0x10
crc_bad = os.path.join(tmp.name, 'crc-flipped.mp3')
open(crc_bad, 'wb').write(data)
crc_clean = subprocess.run([dump, 'pcm', f('crc.mp3')], capture_output=True).stdout
crc_strict = subprocess.run([dump, 'pcm', '--strict', crc_bad], capture_output=True)
rows += [
    (['pcm', crc_bad], None, '1 damaged stretch played as silence or passed over', 0),
    (['pcm', '--strict', crc_bad], None, 'damaged at frame', 1),
]
if not crc_strict.stdout or not crc_clean.startswith(crc_strict.stdout) or \
        len(crc_strict.stdout) >= len(crc_clean) - 1152 * 8:
    rows.append((['pcm', '--strict', crc_bad], b'the clean decode up to the flipped frame', '', 1))
# A Vorbis audio packet whose type bit was flipped on a page whose CRC still holds (the page's
# checksum made again) is passed over and reported; --strict stops there.


data = bytearray(ref('vorbis-stereo-44k-q5.ogg'))
at = data.find(b'OggS', data.find(b'\x05vorbis'))
while data[at + 5] & 1:  # a page whose first packet begins on it
    at = data.find(b'OggS', at + 4)
segments = data[at + 26]
size = 27 + segments + sum(data[at + 27:at + 27 + segments])
data[at + 27 + segments] |= 1
data[at + 22:at + 26] = bytes(4)
data[at + 22:at + 26] = ogg_crc(data[at:at + size]).to_bytes(4, 'little')
typed_vorbis = os.path.join(tmp.name, 'typed-packet.ogg')
open(typed_vorbis, 'wb').write(data)
rows += [
    (['pcm', typed_vorbis], None, '1 damaged stretch played', 0),
    (['pcm', '--strict', typed_vorbis], None, 'damaged at frame', 1),
]
# 40 MiB of zeros after the last page (a sparse file): the sound as without them, and the run
# told as one damaged stretch where the sound ends.
for name, whole in [('opus-celt-st-96.opus', opus_whole), ('vorbis-stereo-44k-q5.ogg',
                                                          vorbis_whole)]:
    padded = os.path.join(tmp.name, 'zeros-' + name)
    open(padded, 'wb').write(ref(name))
    os.truncate(padded, len(ref(name)) + (40 << 20))
    rows.append((['pcm', padded], whole, '1 damaged stretch played as silence or passed over, '
                 f'the first at frame {len(whole) // 8}\n', 0))
lost_len = len(subprocess.run([dump, 'pcm', lost_opus], capture_output=True).stdout)
strict_vorbis = subprocess.run([dump, 'pcm', '--strict', lost_vorbis], capture_output=True).stdout
if lost_len != len(opus_whole) or not strict_vorbis or \
        not vorbis_whole.startswith(strict_vorbis) or len(strict_vorbis) >= len(vorbis_whole):
    rows.append((['pcm', '--strict', lost_vorbis], b'a prefix of the whole file', '', 1))

# A seek past a known length answers alike for every file (Matroska and MP4 streams would take
# any frame and then end); a seek to the end itself leaves nothing, with status 0.
for name in ['ms-stereo.mka', 'opus-long.webm', 's16.m4a', 'opus-celt-st-96.opus',
             'vorbis-stereo-44k-q5.ogg', 'flac-s16-8.flac', 'cbr128.mp3', 's16.wav']:
    text = subprocess.run([dump, 'info', f(name)], capture_output=True, text=True).stdout
    total = int(re.search(r'total_frames=(\d+)', text).group(1))
    rows += [(['pcm', '--seek', str(total + 1), f(name)], b'', f'{name}: Seek_Out_Of_Range', 1),
             (['pcm', '--seek', str(total), f(name)], b'', '', 0)]

# A pipe is read front to back (kept in a temporary file, as the readers look ahead and back):
# the same samples and head as the file's, a Matroska file's too.
fifo = os.path.join(tmp.name, 'pipe')
os.mkfifo(fifo)
for name, verb in [('opus-celt-st-96.opus', 'pcm'), ('ms-stereo.mka', 'pcm'),
                   ('ms-stereo.mka', 'info')]:
    writer = subprocess.Popen(['cp', f(name), fifo])
    piped = subprocess.run([dump, verb, fifo], capture_output=True, timeout=60)
    writer.wait()
    whole = subprocess.run([dump, verb, f(name)], capture_output=True).stdout
    checked.append((f'{verb} of {name} through a pipe', piped.returncode == 0 and
                    piped.stdout == whole, f'status {piped.returncode}, {piped.stderr[:200]!r}'))

failed = 0
for args, out, err, status in rows:
    run = subprocess.run([dump] + args, capture_output=True)
    problems = []
    if run.returncode != status:
        problems.append(f'status {run.returncode}, wanted {status}')
    if out is not None and run.stdout != out:
        problems.append(f'stdout differs ({len(run.stdout)} bytes, wanted {len(out)})')
    if err not in run.stderr.decode(errors='replace'):
        problems.append(f'stderr {run.stderr[:200]!r} lacks {err!r}')
    if problems:
        failed += 1
        print('FAIL mediadump ' + ' '.join(os.path.basename(a) for a in args) + ': ' + '; '.join(problems))
for what, held, why in checked:
    if not held:
        failed += 1
        print(f'FAIL mediadump {what}: {why}')
print(f'{len(rows) + len(checked) - failed} passed, {failed} failed')
sys.exit(1 if failed else 0)
