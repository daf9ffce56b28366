#!/usr/bin/env python3
"""Writes the seed cabinets of the cabinet reader's fuzz target into seeds/.

Hand-built here, byte by byte (no other tool involved):
  stored_two.cab        two uncompressed members in two folders
  lzx_uncompressed.cab  an LZX folder (window 2^21) made of one LZX "uncompressed block":
                        valid LZX that needs no compressor; 40001 bytes over two frames
  hostile_names.cab     members named "..\\evil.txt" and "C:\\evil.txt"
Made with the gcab tool (Debian package gcab) when it is installed:
  mszip_gcab.cab        two MSZIP members
Run: python3 make_seeds.py (from this folder).
"""
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = os.path.join(HERE, "seeds")
DATE = (45 << 9) | (6 << 5) | 15   # 2025-06-15
TIME = (13 << 11) | (30 << 5) | 10  # 13:30:20


def checksum(data, seed=0):
    s = seed
    n = len(data) // 4 * 4
    for i in range(0, n, 4):
        s ^= struct.unpack_from("<I", data, i)[0]
    ul = 0
    rest = data[n:]
    if len(rest) == 3:
        ul = rest[0] << 16 | rest[1] << 8 | rest[2]
    elif len(rest) == 2:
        ul = rest[0] << 8 | rest[1]
    elif len(rest) == 1:
        ul = rest[0]
    return s ^ ul


def blocks_stored(data):
    out = [(data[i:i + 32768], len(data[i:i + 32768])) for i in range(0, len(data), 32768)]
    return out or [(b"", 0)]


def blocks_lzx_uncompressed(data):
    # 16-bit little-endian words, read from the high bit: 1 bit "no E8 translation",
    # block type 3 (uncompressed) in 3 bits, block size in 24 bits, 4 pad bits; then R0,
    # R1, R2 and the raw bytes; an odd block ends with one pad byte. One frame (32768
    # bytes of output) per data block.
    bits = ((3 << 24) | len(data)) << 4
    head = struct.pack("<HH", bits >> 16, bits & 0xFFFF) + struct.pack("<III", 1, 1, 1)
    out = []
    for at in range(0, len(data), 32768):
        frame = data[at:at + 32768]
        block = (head if at == 0 else b"") + frame
        if at + 32768 >= len(data) and len(data) % 2:
            block += b"\0"
        out.append((block, len(frame)))
    return out


def build(members, comp_type, make_blocks):
    head = bytearray(b"MSCF" + struct.pack("<IIIII", 0, 0, 0, 0, 0) + bytes([3, 1]))
    head += struct.pack("<HHHHH", len(members), len(members), 0, 0x4E56, 0)
    folder_table = len(head)
    head += b"\0" * (8 * len(members))
    struct.pack_into("<I", head, 16, len(head))
    for i, (name, data) in enumerate(members):
        head += struct.pack("<IIHHHH", len(data), 0, i, DATE, TIME, 0x20) + name + b"\0"
    cab = bytearray(head)
    for i, (name, data) in enumerate(members):
        blocks = make_blocks(data)
        struct.pack_into("<IHH", cab, folder_table + 8 * i, len(cab), len(blocks), comp_type)
        for block, uncompressed in blocks:
            sizes = struct.pack("<HH", len(block), uncompressed)
            cab += struct.pack("<I", checksum(sizes, checksum(block))) + sizes + block
    struct.pack_into("<I", cab, 8, len(cab))
    return bytes(cab)


def sample(size, seed):
    rng = random.Random(seed)
    words = [b"norvane ", b"cabinet ", b"member ", b"\r\n", b"0123 "]
    out = bytearray()
    while len(out) < size:
        out += bytes([rng.randrange(256)]) if rng.randrange(4) == 0 else rng.choice(words)
    return bytes(out[:size])


def main():
    os.makedirs(SEEDS, exist_ok=True)
    seeds = {
        "stored_two.cab": build([(b"a.txt", b"first member\r\n"), (b"sub\\b.ini", b"[Main]\r\nx=1\r\n")],
                                0, blocks_stored),
        "lzx_uncompressed.cab": build([(b"small.txt", b"LZX stored bytes"), (b"two-frames.bin", sample(40001, 1))],
                                      0x0003 | (21 << 8), blocks_lzx_uncompressed),
        "hostile_names.cab": build([(b"..\\evil.txt", b"evil"), (b"C:\\evil.txt", b"evil")], 0, blocks_stored),
    }
    for name, data in seeds.items():
        with open(os.path.join(SEEDS, name), "wb") as f:
            f.write(data)
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "one.txt"), "wb") as f:
            f.write(b"gcab member one\r\n" * 40)
        with open(os.path.join(tmp, "two.bin"), "wb") as f:
            f.write(sample(3000, 2))
        try:
            subprocess.run(["gcab", "-c", "-z", os.path.join(SEEDS, "mszip_gcab.cab"), "one.txt", "two.bin"],
                           cwd=tmp, check=True)
        except FileNotFoundError:
            print("gcab not installed: mszip_gcab.cab not written")


if __name__ == "__main__":
    main()
