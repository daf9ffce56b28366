#!/usr/bin/env python3
"""Writes the seed corpus of nv_resource_fuzz: tiny ELF files with a ".nvrsrc" section in
both classes and byte orders, and a few damaged ones. Run it from this folder; the output
is committed in fuzz_corpus/."""
import os
import struct

MAGIC = 0x5352564E
VERSION = (b"NVVERSIONINFO 1\nFILEVERSION 1.0.0.50\nPRODUCTVERSION 1.0.0.50\n"
           b"LANGUAGE 040904B0\nProductName=Norvane\nFileDescription=Norvane Service\n")


def pad8(data):
    return data + b"\0" * (-len(data) % 8)


def entry(end, type_id, name_id, data):
    tnum, tname = (type_id, b"") if isinstance(type_id, int) else (0, type_id)
    nnum, nname = (name_id, b"") if isinstance(name_id, int) else (0, name_id)
    names = pad8(tname + nname)
    head = struct.pack(end + "IIQIIHHHH", MAGIC, 32 + len(names), len(data), tnum, nnum,
                       len(tname), len(nname), 0, 0)
    return head + names + pad8(data)


def elf(is64, end, table):
    shstr = b"\0.shstrtab\0.nvrsrc\0"
    ehsize, shentsize = (64, 64) if is64 else (52, 40)
    body = table + shstr
    table_off = ehsize
    shstr_off = table_off + len(table)
    shoff = (ehsize + len(body) + 7) // 8 * 8
    ident = b"\x7fELF" + bytes([2 if is64 else 1, 2 if end == ">" else 1, 1]) + b"\0" * 9
    if is64:
        header = ident + struct.pack(end + "HHIQQQIHHHHHH", 1, 62, 1, 0, 0, shoff, 0, ehsize,
                                     0, 0, shentsize, 3, 1)
    else:
        header = ident + struct.pack(end + "HHIIIIIHHHHHH", 1, 3, 1, 0, 0, shoff, 0, ehsize,
                                     0, 0, shentsize, 3, 1)

    def section(name, kind, off, size):
        if is64:
            return struct.pack(end + "IIQQQQIIQQ", name, kind, 0, 0, off, size, 0, 0, 1, 0)
        return struct.pack(end + "IIIIIIIIII", name, kind, 0, 0, off, size, 0, 0, 1, 0)

    sections = (section(0, 0, 0, 0) + section(1, 3, shstr_off, len(shstr)) +
                section(11, 1, table_off, len(table)))
    out = header + body
    out += b"\0" * (shoff - len(out))
    return out + sections


def main():
    table = (entry("<", 10, b"BIN_DRV", b"driver bytes\x00\x01\x02") +
             entry("<", 16, 1, VERSION) + entry("<", b"TYPELIB", 1, b"TLB"))
    table_be = entry(">", 23, b"PAGE", b"<html></html>") + entry(">", 16, 1, VERSION)
    seeds = {
        "elf64_le.bin": elf(True, "<", table),
        "elf32_be.bin": elf(False, ">", table_be),
        "elf64_no_resources.bin": elf(True, "<", b""),
    }
    seeds["elf64_truncated.bin"] = seeds["elf64_le.bin"][:150]
    os.makedirs("fuzz_corpus", exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join("fuzz_corpus", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
