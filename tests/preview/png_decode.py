"""A PNG reader that shares nothing with Kelmora's writer: Python's zlib does the inflating and
the checksums. It reads exactly what the preview writes (8-bit RGBA, not interlaced) and is
strict about everything else, so a writer fault shows as an exception with a reason."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_chunks(data):
    if not data.startswith(SIGNATURE):
        raise ValueError("no PNG signature")
    at = len(SIGNATURE)
    chunks = []
    while at < len(data):
        if at + 12 > len(data):
            raise ValueError(f"truncated chunk at byte {at}")
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if len(body) != length:
            raise ValueError(f"chunk {kind!r} runs past the end of the file")
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"chunk {kind!r} has a wrong CRC")
        chunks.append((kind.decode("ascii"), body))
        at += 12 + length
    return chunks


def decode(path):
    """(width, height, rows) with rows a list of bytes objects, R G B A per pixel, top row first."""
    with open(path, "rb") as file:
        chunks = read_chunks(file.read())
    kinds = [kind for kind, _ in chunks]
    if kinds[0] != "IHDR" or kinds[-1] != "IEND" or "IDAT" not in kinds:
        raise ValueError(f"chunks out of order: {kinds}")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, compression, filtering, interlace) != (8, 6, 0, 0, 0):
        raise ValueError("not 8-bit RGBA without interlacing")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == "IDAT"))
    stride = width * 4 + 1
    if len(raw) != height * stride:
        raise ValueError(f"{len(raw)} bytes of image data for {width}x{height}")
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise ValueError(f"row {y} uses filter {raw[y * stride]}")
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows
