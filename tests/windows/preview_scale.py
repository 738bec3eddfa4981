"""kelmora.exe on a 150 % display (a Wine prefix whose system DPI is 144): the preview is drawn
at 1.5 pixels per point, passes the outside checks of a screen, and lays the page out exactly
as the Linux kelmora does at the same scale.

Usage: preview_scale.py --windows KELMORA_EXE --wine WINE --prefix FOLDER --linux KELMORA --work FOLDER"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "preview"))
import dumps  # noqa: E402
from preview_checks import Checks  # noqa: E402

DPI = 144
SCALE = DPI / 96


def main():
    parser = argparse.ArgumentParser()
    for option in ("--windows", "--wine", "--prefix", "--linux", "--work"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("FAILED: no display: run the Windows tests under xvfb-run, as scripts/test.sh does")
        sys.exit(1)
    if not os.access(options.linux, os.X_OK):
        print(f"FAILED: no Linux kelmora at {options.linux} to compare with; build the release flavour "
              "first (scripts/test.sh does)")
        sys.exit(1)

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    with open(os.path.join(options.work, "synthetic.bin"), "wb") as file:
        file.write(dumps.synthetic())
    wine = ["env", "WINEDEBUG=-all", f"WINEPREFIX={options.prefix}", "WINEDLLOVERRIDES=mscoree,mshtml=", options.wine]
    subprocess.run(wine + ["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                           "/d", str(DPI), "/f"], capture_output=True, check=True, timeout=120)

    windows = Checks(os.path.abspath(options.windows), wine, options.work, SCALE)
    # Read by the Linux window only; kelmora.exe takes its scale from the prefix's DPI.
    os.environ["KELMORA_CONTENT_SCALE"] = str(SCALE)
    linux = Checks(os.path.abspath(options.linux), [], options.work, SCALE)
    args = ["--preview", "synthetic.bin", "--state", "choose"]
    made_on_windows = windows.saved_preview("kelmora.exe at 150 %", args, "windows.png")
    made_on_linux = linux.saved_preview("kelmora at 150 %", args, "linux.png")
    if made_on_windows:
        windows.page_geometry("kelmora.exe at 150 %", made_on_windows[2])
        windows.expect(made_on_windows[0] == round(1100 * SCALE),
                       f"kelmora.exe at 150 % is {made_on_windows[0]} pixels wide, not {round(1100 * SCALE)}")
    if made_on_windows and made_on_linux:
        windows.expect(made_on_windows == made_on_linux,
                       f"at 150 % kelmora.exe saved {made_on_windows}, kelmora {made_on_linux}")
    for failure in linux.failures + windows.failures:
        print("FAILED:", failure)
    if linux.failures or windows.failures:
        sys.exit(1)
    print("The preview at 150 % matches on Windows and Linux")


if __name__ == "__main__":
    main()
