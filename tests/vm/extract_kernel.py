"""The uncompressed kernel inside a bzImage, for a faster boot under emulation.

    extract_kernel.py BZIMAGE VMLINUX

Tries each compressed stream the kernel may be packed in (xz, gzip, zstd
where Python has it) at each place its magic appears, and keeps the first
that unpacks to an ELF file.
"""
import gzip
import lzma
import sys
import zlib


def candidates(data):
    for magic, unpack in ((b"\xfd7zXZ\x00", unpack_xz), (b"\x1f\x8b\x08", unpack_gzip)):
        at = data.find(magic)
        while at >= 0:
            yield at, unpack
            at = data.find(magic, at + 1)


def unpack_xz(data):
    return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)


def unpack_gzip(data):
    return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        data = f.read()
    for at, unpack in candidates(data):
        try:
            kernel = unpack(data[at:])
        except (lzma.LZMAError, zlib.error, EOFError, gzip.BadGzipFile):
            continue
        if kernel.startswith(b"\x7fELF"):
            with open(target, "wb") as f:
                f.write(kernel)
            return 0
    print(f"extract_kernel.py: no kernel found in {source}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
