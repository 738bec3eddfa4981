"""kelmora.exe when its Direct3D device is lost (a driver update, a driver reset, a GPU switch):
the window makes the device again and goes on drawing. Forced under Wine with the test switch
KELMORA_TEST_DEVICE_LOSS=N (the N-th present reports the device removed), at the first present
and at one just before the screenshot: the preview still saves the very picture it saves
without a loss. Also when the buffers cannot be attached to the device made again at first
(KELMORA_TEST_ATTACH_FAILURES=1): the next frame attaches them and the window draws again.

Usage: device_loss.py --windows KELMORA_EXE --wine WINE --prefix FOLDER --work FOLDER"""

import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "preview"))
import dumps  # noqa: E402
from preview_checks import Checks  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for option in ("--windows", "--wine", "--prefix", "--work"):
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("FAILED: no display: run the Windows tests under xvfb-run, as scripts/test.sh does")
        sys.exit(1)

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    with open(os.path.join(options.work, "synthetic.bin"), "wb") as file:
        file.write(dumps.synthetic())
    wine = ["env", "WINEDEBUG=-all", f"WINEPREFIX={options.prefix}", "WINEDLLOVERRIDES=mscoree,mshtml=", options.wine]
    checks = Checks(os.path.abspath(options.windows), wine, options.work, 1.0)
    args = ["--preview", "synthetic.bin", "--state", "review"]

    def picture(out):
        with open(os.path.join(options.work, out), "rb") as file:
            return file.read()

    if checks.saved_preview("no loss", args, "normal.png"):
        cases = [(present, "0") for present in ("1", "4")] + [("4", "1")]
        for present, attach_failures in cases:
            env = dict(os.environ, KELMORA_TEST_DEVICE_LOSS=present, KELMORA_TEST_ATTACH_FAILURES=attach_failures)
            what = f"device lost at present {present}" + (", its buffers not attached at first" if attach_failures != "0" else "")
            out = f"lost-at-{present}-attach-failures-{attach_failures}.png"
            if checks.saved_preview(what, args, out, env):
                checks.expect(picture(out) == picture("normal.png"),
                              f"{what}: the picture differs from the one without a loss")
    for failure in checks.failures:
        print("FAILED:", failure)
    if checks.failures:
        sys.exit(1)
    print("The window draws on after its device is lost")


if __name__ == "__main__":
    main()
