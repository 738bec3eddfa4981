"""What may end the practice window while it writes, on a virtual display of its own: SIGINT,
SIGTERM and SIGHUP during a write are held until the write has ended and its event is in the
backup, then the window closes with exit code 0; with no write running the same signals end it at
once, by that signal; the X server killed during a write still leaves the write's event in the
backup before the program exits. The write is started and slowed by the test switch
KELMORA_TEST_SLOW_WRITE, which also keeps the practice folder for this test to read.

Usage: write_interruptions.py --program KELMORA --work FOLDER   (exit 77 without Xvfb)"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import time

NEW_MAC = "88C9B34A710F"
BACKUP = "88C9B34A710E.rtl8159.json"
# Into the first of two program commands, each held back 1.5 s by the switch.
INTO_THE_WRITE = 0.7
STILL_WAITING = 0.4
TIMEOUT = 30


class Display:
    """An Xvfb of its own, so that a case can kill it."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
                                       pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()

    def kill(self):
        self.server.kill()
        self.server.wait()


def wait_for(condition, seconds=TIMEOUT):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return False


class Case:
    def __init__(self, options, name, slow_write):
        self.name = name
        self.tmp = os.path.join(options.work, name)
        os.makedirs(self.tmp)
        self.display = Display()
        env = dict(os.environ, DISPLAY=self.display.name, TMPDIR=self.tmp)
        env.pop("WAYLAND_DISPLAY", None)
        if slow_write:
            env["KELMORA_TEST_SLOW_WRITE"] = NEW_MAC
        self.log = open(os.path.join(self.tmp, "stderr.txt"), "w+")
        self.process = subprocess.Popen([options.program, "--simulate"], env=env, stderr=self.log)

    def backup_path(self):
        found = glob.glob(os.path.join(self.tmp, "kelmora-practice-*", BACKUP))
        return found[0] if found else None

    def write_events(self):
        path = self.backup_path()
        with open(path) as file:
            return [event for event in json.load(file).get("history", []) if event.get("kind") == "write"]

    def read_done(self):
        return wait_for(lambda: self.backup_path() is not None)

    def exit_code(self):
        try:
            return self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return "no exit"

    def stderr(self):
        self.log.seek(0)
        return self.log.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.kill()
        self.log.close()


def signal_during_write(options, number, failures):
    case = Case(options, f"write-{number.name}", True)
    try:
        if not case.read_done():
            return failures.append(f"{number.name}: the practice window never saved its backup")
        time.sleep(INTO_THE_WRITE)
        if case.write_events():
            return failures.append(f"{number.name}: the write ended before the signal; the test proves nothing")
        case.process.send_signal(number)
        time.sleep(STILL_WAITING)
        if case.process.poll() is not None:
            failures.append(f"{number.name} during a write ended the program at once ({case.process.returncode})")
        code = case.exit_code()
        if code != 0:
            failures.append(f"{number.name} during a write: exit code {code}, not 0")
        if len(case.write_events()) != 1:
            failures.append(f"{number.name} during a write: the backup holds no write event")
    finally:
        case.close()


def signal_without_write(options, number, failures):
    case = Case(options, f"idle-{number.name}", False)
    try:
        if not case.read_done():
            return failures.append(f"{number.name}: the practice window never saved its backup")
        started = time.monotonic()
        case.process.send_signal(number)
        code = case.exit_code()
        if code != -number:
            failures.append(f"{number.name} with no write: exit {code}, not ended by the signal")
        elif time.monotonic() - started > 2:
            failures.append(f"{number.name} with no write: took {time.monotonic() - started:.1f} s to end")
    finally:
        case.close()


def display_killed_during_write(options, failures):
    case = Case(options, "display-killed", True)
    try:
        if not case.read_done():
            return failures.append("display killed: the practice window never saved its backup")
        time.sleep(INTO_THE_WRITE)
        case.display.kill()
        code = case.exit_code()
        if code != 1:
            failures.append(f"display killed during a write: exit code {code}, not 1")
        if len(case.write_events()) != 1:
            failures.append("display killed during a write: the backup holds no write event")
        if "The connection to the display was lost." not in case.stderr():
            failures.append(f"display killed during a write: no line says why: {case.stderr()!r}")
    finally:
        case.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed (bash scripts/setup.sh test installs it)")
        sys.exit(77)
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    failures = []
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal_during_write(options, number, failures)
        signal_without_write(options, number, failures)
    display_killed_during_write(options, failures)
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        sys.exit(1)
    shutil.rmtree(options.work, ignore_errors=True)
    print("Signals and a lost display wait for the write and record it")


if __name__ == "__main__":
    main()
