#!/usr/bin/env python3
"""padsonly.py OLD.flc NEW.flc: shows that NEW differs from OLD only by pad
bytes after chunk bodies of odd length (the even rule of "-delta" files) and
by the sizes that count them: the file header's size and frame 1 offset,
each frame's size, each padded chunk's size.  Prints the number of pads and
exits 0, or names the first other difference and exits 1."""
import struct
import sys


def frames(data):
    offset = 128
    while offset < len(data):
        size, magic, count = struct.unpack_from("<IHH", data, offset)
        chunks = []
        at = offset + 16
        while at < offset + size:
            csize, ctype = struct.unpack_from("<IH", data, at)
            chunks.append((csize, ctype, data[at + 6:at + csize]))
            at += csize
        yield offset, size, data[offset + 4:offset + 16], chunks
        offset += size


def main(old_name, new_name):
    old = open(old_name, "rb").read()
    new = open(new_name, "rb").read()
    old_frames, new_frames = list(frames(old)), list(frames(new))
    if len(old_frames) != len(new_frames):
        return f"frame counts differ: {len(old_frames)} and {len(new_frames)}"
    pads = 0
    for number, (a, b) in enumerate(zip(old_frames, new_frames)):
        _, old_size, old_head, old_chunks = a
        _, new_size, new_head, new_chunks = b
        if old_head != new_head or len(old_chunks) != len(new_chunks):
            return f"frame {number}: frame headers differ beyond the size"
        frame_pads = 0
        for (osize, otype, obody), (nsize, ntype, nbody) in zip(old_chunks, new_chunks):
            pad = len(obody) % 2
            if otype != ntype or nsize != osize + pad or nbody != obody + b"\0" * pad:
                return f"frame {number}: a chunk differs beyond its pad"
            if nsize % 2:
                return f"frame {number}: a chunk of odd size is left"
            frame_pads += pad
        if new_size != old_size + frame_pads:
            return f"frame {number}: its size does not count exactly its pads"
        pads += frame_pads
    # The header: size (0..3) and frame 1's offset (84..87) may move.
    old_header, new_header = bytearray(old[:128]), bytearray(new[:128])
    if struct.unpack_from("<I", new_header, 0)[0] != len(new):
        return "the header's size is not the new file's length"
    expected_frame1 = new_frames[1][0] if len(new_frames) > 1 else 0
    if struct.unpack_from("<I", old_header, 84)[0] != 0 and struct.unpack_from("<I", new_header, 84)[0] != expected_frame1:
        return "the header's frame 1 offset is not frame 1's place"
    for header in (old_header, new_header):
        header[0:4] = b"\0\0\0\0"
        header[84:88] = b"\0\0\0\0"
    if old_header != new_header:
        return "the headers differ beyond the size and frame 1's offset"
    print(f"{new_name}: {pads} pad bytes, nothing else differs")
    return None


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    problem = main(sys.argv[1], sys.argv[2])
    if problem:
        print(f"{sys.argv[2]}: {problem}")
        sys.exit(1)
