"""Kelmora's PNG writer checked by an independent decoder: write_pattern_png writes a known
pattern, png_decode reads it back, and every pixel must be the one written.
Usage: png_roundtrip.py WRITER FOLDER"""

import os
import subprocess
import sys

from png_decode import decode


def expected_row(width, y):
    return bytes(value % 256 for x in range(width) for value in (x, y, x + 2 * y, 255 - x))


def check(condition, message):
    # Not assert: python -O strips asserts, and the check with them.
    if not condition:
        sys.exit(f"PNG round trip: {message}")


def main():
    writer, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    # One block; several blocks with a short last one; a row longer than a block.
    for width, height in [(3, 2), (200, 100), (17000, 2)]:
        path = os.path.join(folder, f"pattern-{width}x{height}.png")
        subprocess.run([writer, path, str(width), str(height)], check=True)
        got_width, got_height, rows = decode(path)
        check((got_width, got_height) == (width, height), f"{path}: size {got_width}x{got_height}")
        for y, row in enumerate(rows):
            check(row == expected_row(width, y), f"{path}: row {y} differs")
        os.remove(path)
    print("PNG round trip: all pixels decoded as written")


if __name__ == "__main__":
    main()
