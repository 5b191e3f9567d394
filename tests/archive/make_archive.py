#!/usr/bin/env python3
"""Writes ZIP archives that Info-ZIP cannot make: unsafe names, links, DOS code page names,
archives made "on Windows" and forged sizes. Usage: make_archive.py OUT.zip ENTRIES.json

ENTRIES is a list of entries, each an object with:
  name      the stored name, as is (backslashes, "..", "C:" kept)
  data      text content (default "")
  link      true: a Unix symbolic link whose target is data
  cp437     true: name stored in the DOS code page, without the UTF-8 flag
  windows   true: made on Windows (no Unix permissions)
  mode      Unix permission bits (default 0o644, or 0o755 for a folder)
  date      [y, m, d, h, min, s] local DOS date (default 2010-01-02 03:04:06)
  declare   uncompressed size written in the headers instead of the real one
  declare_compressed  compressed size written in the headers instead of the real one
"""
import json
import struct
import sys
import zipfile


class DosNameInfo(zipfile.ZipInfo):
    """An entry whose name is stored in code page 437, as old Windows tools write it."""
    __slots__ = ("raw_name",)

    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits & ~0x800


def main(out, description_path):
    with open(description_path, encoding="utf-8") as f:
        entries = json.load(f)

    forged = {}
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            info_type = DosNameInfo if e.get("cp437") else zipfile.ZipInfo
            info = info_type(e["name"], tuple(e.get("date", [2010, 1, 2, 3, 4, 6])))
            folder = e["name"].endswith(("/", "\\"))
            if e.get("windows"):
                info.create_system = 0
                info.external_attr = 0x10 if folder else 0x20
            elif e.get("link"):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            else:
                info.create_system = 3
                kind = 0o040000 if folder else 0o100000
                info.external_attr = (kind | e.get("mode", 0o755 if folder else 0o644)) << 16
                if folder:
                    info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED
            if e.get("cp437"):
                info.raw_name = e["name"].encode("cp437")
            z.writestr(info, e.get("data", "").encode("utf-8"))
            if "declare" in e or "declare_compressed" in e:
                forged[info.header_offset] = (e.get("declare"), e.get("declare_compressed"))

    if forged:
        patch_sizes(out, forged)


def patch_sizes(path, forged):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        eocd = data.rfind(b"PK\x05\x06")
        count, _, cd_offset = struct.unpack_from("<HII", data, eocd + 10)
        pos = cd_offset
        for _ in range(count):
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
            local = struct.unpack_from("<I", data, pos + 42)[0]
            if local in forged:
                size, compressed = forged[local]
                if size is not None:
                    struct.pack_into("<I", data, pos + 24, size)
                    struct.pack_into("<I", data, local + 22, size)
                if compressed is not None:
                    struct.pack_into("<I", data, pos + 20, compressed)
                    struct.pack_into("<I", data, local + 18, compressed)
            pos += 46 + name_len + extra_len + comment_len
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
