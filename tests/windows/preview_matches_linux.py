"""kelmora.exe and the Linux kelmora lay the page out alike: for every screen the Windows
preview checks saved, the Linux kelmora, run the same way on the same display, writes a
rectangles file with the same content and a picture of the same size (same layout code, same
fonts, same scale).

Usage: preview_matches_linux.py --linux KELMORA --windows-outputs FOLDER --work FOLDER"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "preview"))
import dumps  # noqa: E402
from png_decode import decode  # noqa: E402
from preview_checks import Checks  # noqa: E402

DUMPS = (("synthetic", dumps.synthetic), ("nearly-full", dumps.nearly_full))
STATES = ("choose", "review", "done")


def read(path):
    with open(path, "rb") as file:
        return file.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows-outputs", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if not os.access(options.linux, os.X_OK):
        print(f"FAILED: no Linux kelmora at {options.linux} to compare with; build the release flavour "
              "first (scripts/test.sh does)")
        sys.exit(1)
    if not os.environ.get("DISPLAY"):
        print("FAILED: no display: run the Windows tests under xvfb-run, as scripts/test.sh does")
        sys.exit(1)

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    for stem, image in DUMPS:
        with open(os.path.join(options.work, f"{stem}.bin"), "wb") as file:
            file.write(image())

    linux = Checks(os.path.abspath(options.linux), [], options.work, 1.0)
    for stem, _ in DUMPS:
        for state in STATES:
            label = f"{stem}.bin --state {state}"
            name = f"{stem}-{state}"
            made = linux.saved_preview(f"kelmora {label}", ["--preview", f"{stem}.bin", "--state", state],
                                       f"{name}.png")
            windows_png = os.path.join(options.windows_outputs, f"{name}.png")
            if not made or not linux.expect(os.path.exists(windows_png), f"kelmora.exe saved no {windows_png}"):
                continue
            windows_size = decode(windows_png)[:2]
            linux.expect(windows_size == made[:2], f"{label}: kelmora.exe saved {windows_size}, kelmora {made[:2]}")
            windows_json = read(os.path.join(options.windows_outputs, f"{name}.json"))
            linux_json = read(os.path.join(options.work, f"{name}.json"))
            linux.expect(windows_json == linux_json,
                         f"{label}: the rectangles differ:\n{windows_json.decode()}\n{linux_json.decode()}")
    for failure in linux.failures:
        print("FAILED:", failure)
    if linux.failures:
        sys.exit(1)
    print(f"{len(DUMPS) * len(STATES)} screens laid out alike on Windows and Linux")


if __name__ == "__main__":
    main()
