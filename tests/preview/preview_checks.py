"""Kelmora's preview mode run as a user runs it, checked from the outside: the exit code, the
printed line, the PNG read back by an independent decoder and the rectangles of the JSON.

Usage: preview_checks.py --program KELMORA [--launcher 'CMD ...'] [--scale S]
                         [--scale-variable NAME] --work FOLDER

Every run starts in FOLDER with relative file names, so a launcher such as Wine can run a
Windows build with the same checks. Without a display the checks run under xvfb-run; when
neither exists they are skipped (exit code 77)."""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dumps  # noqa: E402
from png_decode import decode  # noqa: E402

SKIPPED = 77
SCREEN = "-screen 0 1920x1200x24"
INSIDE_XVFB = "KELMORA_PREVIEW_CHECKS_IN_XVFB"
SAVED = re.compile(r"^PREVIEW SAVED (.+) \((\d+)x(\d+)\)$")


def ensure_display():
    """Re-runs this script under a virtual display when there is none (and one can be made)."""
    if os.environ.get(INSIDE_XVFB) or os.environ.get("DISPLAY"):
        return
    xvfb_run = shutil.which("xvfb-run")
    if not xvfb_run:
        print("SKIPPED: no display and no xvfb-run")
        sys.exit(SKIPPED)
    env = dict(os.environ, **{INSIDE_XVFB: "1"})
    command = [xvfb_run, "-a", "-s", SCREEN, sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    sys.exit(subprocess.run(command, env=env).returncode)


class Checks:
    def __init__(self, program, launcher, work, scale):
        self.program, self.launcher, self.work, self.scale = program, launcher, work, scale
        self.failures = []
        # A temporary folder of the checks' own, so that what a preview leaves there shows.
        self.temp = os.path.join(work, "temp")
        os.makedirs(self.temp)

    def run(self, args, env=None):
        env = dict(env or os.environ)
        env.setdefault("TMPDIR", self.temp)
        with subprocess.Popen(self.launcher + [self.program] + args, cwd=self.work, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env) as process:
            printed, _ = process.communicate(timeout=60)
        # Wine keeps its own temporary folder; on Linux the preview's folder must be gone.
        if not self.launcher:
            left = os.listdir(self.temp)
            self.expect(not left, f"{' '.join(args)}: left {left} in the temporary folder")
            for name in left:
                shutil.rmtree(os.path.join(self.temp, name), ignore_errors=True)
        return process.returncode, printed

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def saved_preview(self, label, args, out, env=None):
        """Runs a preview that must succeed; returns (width, height, metrics) or None."""
        code, printed = self.run(args + ["--out", out], env)
        lines = printed.splitlines()
        match = SAVED.match(lines[-1]) if lines else None
        if not self.expect(code == 0 and match and match.group(1) == out,
                           f"{label}: exit {code}, printed {printed!r}"):
            return None
        width, height = int(match.group(2)), int(match.group(3))
        try:
            png_width, png_height, _ = decode(os.path.join(self.work, out))
        except (OSError, ValueError) as error:
            self.expect(False, f"{label}: the PNG does not decode: {error}")
            return None
        self.expect((png_width, png_height) == (width, height),
                    f"{label}: PNG is {png_width}x{png_height}, reported {width}x{height}")
        json_path = os.path.join(self.work, os.path.splitext(out)[0] + ".json")
        try:
            with open(json_path, encoding="utf-8") as file:
                pairs = json.load(file, object_pairs_hook=lambda items: items)
        except (OSError, ValueError) as error:
            self.expect(False, f"{label}: no rectangles: {error}")
            return None
        keys = [key for key, _ in pairs]
        self.expect(keys == sorted(keys, key=lambda key: key.encode("utf-8")), f"{label}: keys not in byte order: {keys}")
        return width, height, dict(pairs)

    def page_geometry(self, label, metrics):
        def inside(inner, outer):
            a, b = metrics.get(inner), metrics.get(outer)
            self.expect(a is not None and b is not None, f"{label}: {inner} or {outer} not recorded")
            if a and b:
                self.expect(b[0] <= a[0] and b[1] <= a[1] and a[2] <= b[2] and a[3] <= b[3],
                            f"{label}: {inner} {a} lies outside {outer} {b}")

        for title in ("Current adapter", "Change", "History"):
            inside(f"title:{title}", f"card:{title}")
        inside("review_button", "card:Change")
        inside("storage_bar", "card:Current adapter")
        left, right = metrics.get("card:Current adapter"), metrics.get("card:Change")
        if left and right:
            self.expect(left[3] == right[3], f"{label}: the two cards end at y {left[3]} and {right[3]}")
            self.expect(right[0] >= left[2], f"{label}: the Change card {right} is not right of {left}")

    def screens(self, dump_name):
        for state in ("choose", "review", "done"):
            label = f"{dump_name} --state {state}"
            result = self.saved_preview(label, ["--preview", dump_name, "--state", state],
                                        f"{os.path.splitext(dump_name)[0]}-{state}.png")
            if result:
                self.page_geometry(label, result[2])

    def fixed_size(self, scale_variable):
        args = ["--preview", "synthetic.bin", "--size", "1100x900"]
        result = self.saved_preview("--size 1100x900", args, "sized.png")
        if not result:
            return
        want = (round(1100 * self.scale), round(900 * self.scale))
        self.expect(result[:2] == want, f"--size 1100x900 gave {result[:2]}, want {want}")
        if not scale_variable:
            return
        # At 1.5 pixels per point the picture and every rectangle grow by half (the text is baked
        # for the scale, so a rectangle may differ by a pixel or two).
        env = dict(os.environ, **{scale_variable: "1.5"})
        scaled = self.saved_preview("--size 1100x900 at 1.5", args, "sized-1.5.png", env)
        if not scaled:
            return
        want = (round(1.5 * want[0] / self.scale), round(1.5 * want[1] / self.scale))
        self.expect(scaled[:2] == want, f"--size 1100x900 at 1.5 gave {scaled[:2]}, want {want}")
        for name, rect in result[2].items():
            grown = [round(1.5 * value / self.scale) for value in rect]
            got = scaled[2].get(name)
            self.expect(got is not None and all(abs(a - b) <= 3 for a, b in zip(got, grown)),
                        f"{name} at 1.5 is {got}, want about {grown}")

    def efuse_map(self):
        """The Details section opened for a preview shows the eFuse map inside the window."""
        label = "--state review --details"
        args = ["--preview", "synthetic.bin", "--state", "review", "--details", "--size", "1100x1190"]
        result = self.saved_preview(label, args, "map.png")
        if not result:
            return
        width, height, metrics = result
        rect = metrics.get("efuse_map")
        self.expect(rect is not None and 0 <= rect[0] < rect[2] <= width and 0 <= rect[1] < rect[3] <= height,
                    f"{label}: the eFuse map {rect} is not inside the {width}x{height} window")

    def failures_of_the_command_line(self):
        code, printed = self.run(["--preview", "synthetic.bin", "--state", "Review", "--out", "wrong.png"])
        self.expect((code, printed.strip()) == (1, "PREVIEW FAILED: unknown state Review"),
                    f"--state Review: exit {code}, printed {printed!r}")
        self.expect(not os.path.exists(os.path.join(self.work, "wrong.png")), "--state Review wrote a PNG")
        code, printed = self.run(["--preview", "missing.bin", "--out", "missing.png"])
        self.expect(code == 1 and re.match(r"^PREVIEW FAILED: missing\.bin: \S.*$", printed.strip()),
                    f"missing dump: exit {code}, printed {printed!r}")
        # An --out the picture cannot be renamed to (a folder is there) leaves nothing behind.
        os.makedirs(os.path.join(self.work, "taken", "folder.png"))
        code, printed = self.run(["--preview", "synthetic.bin", "--out", "taken/folder.png"])
        self.expect(code == 1 and printed.strip().startswith("PREVIEW FAILED: "),
                    f"--out at a folder: exit {code}, printed {printed!r}")
        left = sorted(os.listdir(os.path.join(self.work, "taken")))
        self.expect(left == ["folder.png"], f"--out at a folder left {left}")
        if not self.launcher:
            env = dict(os.environ, TMPDIR=os.path.join(self.work, "nowhere"))
            code, printed = self.run(["--preview", "synthetic.bin", "--out", "no-temp.png"], env)
            self.expect(code == 1 and printed.strip().startswith("PREVIEW FAILED: no usable temporary folder: "),
                        f"TMPDIR nowhere: exit {code}, printed {printed!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scale-variable", help="environment variable that sets the pixels per point; with it "
                                                 "the fixed size is checked at 1.5 too")
    options = parser.parse_args()
    ensure_display()

    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    with open(os.path.join(options.work, "synthetic.bin"), "wb") as file:
        file.write(dumps.synthetic())
    with open(os.path.join(options.work, "nearly-full.bin"), "wb") as file:
        file.write(dumps.nearly_full())

    checks = Checks(os.path.abspath(options.program), shlex.split(options.launcher), options.work, options.scale)
    checks.screens("synthetic.bin")
    checks.screens("nearly-full.bin")
    checks.fixed_size(options.scale_variable)
    if options.scale == 1.0:
        checks.efuse_map()
    checks.failures_of_the_command_line()
    for failure in checks.failures:
        print("FAILED:", failure)
    if checks.failures:
        sys.exit(1)
    print("Preview checks passed")


if __name__ == "__main__":
    main()
