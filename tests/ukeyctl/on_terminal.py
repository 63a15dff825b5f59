#!/usr/bin/python3
"""Runs a command on a terminal of its own and answers its prompts.

usage: on_terminal.py [--timeout SECONDS] [[--after MS] --answer PROMPT TEXT]...
                      -- COMMAND [ARG...]

Each TEXT is typed once PROMPT has appeared in what the command wrote since
the previous answer (an empty PROMPT at once), MS milliseconds later with
--after; TEXT may hold "\\n" for Enter, "^C" for Ctrl-C and "^S" for Ctrl-S
(the terminal holds the command's output until the next Ctrl-C). Prints one
JSON object: the exit status ("exit", negative for a signal), everything the
terminal showed ("screen"), whether the terminal echoes again afterwards
("echo_on") and whether the command had to be killed because it was still
running after the timeout, 40 s by default ("timed_out"). Run it as root in a
mount namespace of its own (unshare -m): when /dev has no pseudo-terminals, it
mounts a private devpts instance.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT_S = 40   # a give-up for a command that never ends, not a speed target


def run(*command):
    subprocess.run(command, check=True)


def ensure_pseudo_terminals():
    if os.path.exists("/dev/ptmx") and os.path.isdir("/dev/pts"):
        try:
            os.close(os.openpty()[0])
            return
        except OSError:
            pass
    # A fresh /dev holding what a program needs, and a devpts of its own.
    old = tempfile.mkdtemp()
    run("mount", "--rbind", "/dev", old)
    run("mount", "-t", "tmpfs", "-o", "mode=0755", "terminal-dev", "/dev")
    for node in ("null", "zero", "full", "random", "urandom", "tty"):
        open("/dev/" + node, "w").close()
        run("mount", "--bind", os.path.join(old, node), "/dev/" + node)
    os.mkdir("/dev/pts")
    run("mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666,mode=0620", "devpts", "/dev/pts")
    os.symlink("pts/ptmx", "/dev/ptmx")


KEYS = {"\\n": "\n", "^C": "\x03", "^S": "\x13"}


def keys(text):
    for name, key in KEYS.items():
        text = text.replace(name, key)
    return text


def parse(argv):
    answers = []
    timeout = TIMEOUT_S
    delay = 0.0
    try:
        while argv and argv[0] != "--":
            if argv[0] == "--timeout":
                timeout = float(argv[1])
                argv = argv[2:]
            elif argv[0] == "--after":
                delay = float(argv[1]) / 1000
                argv = argv[2:]
            elif argv[0] == "--answer":
                answers.append((argv[1].encode(), keys(argv[2]).encode(), delay))
                delay = 0.0
                argv = argv[3:]
            else:
                break
    except (IndexError, ValueError):
        sys.exit(__doc__)
    if not argv or argv[0] != "--" or len(argv) < 2:
        sys.exit(__doc__)
    return answers, timeout, argv[1:]


def start_on_terminal(command, terminal):
    def take_terminal():
        os.setsid()
        import fcntl
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal,
                            preexec_fn=take_terminal, close_fds=True)


def converse(process, master, answers, timeout):
    screen = b""
    unread = b""   # what came since the last answer
    seen_at = None   # when the next answer's prompt appeared
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        wait = 0.01
        if answers and seen_at is None and answers[0][0] in unread:
            seen_at = time.monotonic()
        if seen_at is not None:
            wait = seen_at + answers[0][2] - time.monotonic()
            if wait <= 0:
                os.write(master, answers.pop(0)[1])
                unread = b""
                seen_at = None
                continue
            wait = min(wait, 0.01)
        ready, _, _ = select.select([master], [], [], wait)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:   # the terminal's other side is closed
                chunk = b""
            screen += chunk
            unread += chunk
            if chunk:
                continue
        if process.poll() is not None and not ready:
            break
    timed_out = process.poll() is None
    if timed_out:
        process.kill()
    return screen, process.wait(), timed_out


def main():
    answers, timeout, command = parse(sys.argv[1:])
    ensure_pseudo_terminals()
    master, terminal = os.openpty()
    process = start_on_terminal(command, terminal)
    screen, status, timed_out = converse(process, master, answers, timeout)
    echo_on = bool(termios.tcgetattr(terminal)[3] & termios.ECHO)
    print(json.dumps({"exit": status, "screen": screen.decode("utf-8", "replace"),
                      "echo_on": echo_on, "timed_out": timed_out}))


main()
