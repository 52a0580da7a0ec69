#!/usr/bin/env python3
"""Pastes a command line into an interactive bash in a pseudo-terminal, as a
terminal that passes pasted bytes unchanged would, once with bracketed paste
on and once off, and says which commands bash ran for it.

    python3 tests/paste_in_bash.py --bin DIR --folder DIR PASTED-FILE

PASTED-FILE holds the bytes pasted. Bash starts in --folder without startup
files, DIR first on its PATH (where `shadeport-convert` is). For each mode
one line is written: "on:" or "off:", then the first word of every command
bash ran between the paste and the next prompt, each after a blank, in
Python's escaped form where it is not plain. Exit status 0 when both pastes
ended, 2 when bash did not answer in time.
"""

import argparse
import os
import pty
import select
import shlex
import signal
import sys
import tempfile
import time

TIMEOUT = 30.0


def read_until(fd, marker, deadline):
    seen = b""
    while marker not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError(f"waited for {marker!r}; bash wrote {seen[-400:]!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise TimeoutError(f"bash ended before {marker!r}; it wrote {seen[-400:]!r}")
            seen += chunk
    return seen


def paste(pasted, bracketed, folder, path, log):
    environment = {
        "PATH": path,
        "HOME": folder,
        "TERM": "xterm",
        "LC_ALL": "C.UTF-8",
        "PS1": "",
        "PS2": "",
        "INPUTRC": "/dev/null",
        "HISTFILE": "/dev/null",
    }
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], environment)
    try:
        def say(text, marker, wait=TIMEOUT):
            os.write(fd, text)
            return read_until(fd, marker, time.monotonic() + wait)

        # Each step waits for the output of a sum, which only running it gives.
        mode = b"on" if bracketed else b"off"
        say(b"bind 'set enable-bracketed-paste " + mode + b"'; echo ready-$((40+2))\r", b"ready-42")
        say(b"trap 'printf \"%s\\0\" \"$BASH_COMMAND\" >>" + shlex.quote(log).encode() + b"' DEBUG; "
            b"echo traced-$((40+3))\r", b"traced-43")
        open(log, "wb").close()
        os.write(fd, b"\x1b[200~" + pasted + b"\x1b[201~" if bracketed else pasted)
        os.write(fd, b"\r")
        # A paste that left a quote open leaves bash waiting for its end;
        # Ctrl+C gives the prompt back, running nothing more.
        try:
            say(b"trap - DEBUG; echo done-$((40+4))\r", b"done-44", 10)
        except TimeoutError:
            os.write(fd, b"\x03")
            say(b"trap - DEBUG; echo done-$((40+4))\r", b"done-44")
        os.write(fd, b"exit\r")
        with open(log, "rb") as file:
            commands = [c for c in file.read().split(b"\0") if c]
        # The last two are the trap's removal and the echo before it.
        return [c for c in commands if not c.startswith(b"trap - DEBUG")]
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
        os.close(fd)


def shown(word):
    text = word.decode("utf-8", "backslashreplace")
    return text if text.isprintable() and " " not in text and text else repr(word)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("pasted")
    arguments = parser.parse_args()
    with open(arguments.pasted, "rb") as file:
        pasted = file.read()
    path = os.path.abspath(arguments.bin) + ":/usr/bin:/bin"
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "commands")
        try:
            for bracketed in (True, False):
                commands = paste(pasted, bracketed, os.path.abspath(arguments.folder), path, log)
                first = [shown(c.split(b" ", 1)[0]) for c in commands]
                print(("on:" if bracketed else "off:") + "".join(" " + word for word in first))
        except TimeoutError as error:
            print(f"bash did not answer: {error}", file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
