#!/usr/bin/python3
"""Runs a command on a terminal of its own and answers its prompts.

usage: on_terminal.py [--answer PROMPT TEXT]... -- COMMAND [ARG...]

Each TEXT is typed once PROMPT has appeared in what the command wrote since
the previous answer; TEXT may hold "\\n" for Enter and "^C" for Ctrl-C.
Prints one JSON object: the exit status ("exit"), everything the terminal
showed ("screen"), and whether the terminal echoes again afterwards
("echo_on"). Run it as root in a mount namespace of its own (unshare -m):
when /dev has no pseudo-terminals, it mounts a private devpts instance.
"""
import json
import os
import select
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT_S = 20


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


def parse(argv):
    answers = []
    while argv and argv[0] == "--answer":
        answers.append((argv[1], argv[2].replace("\\n", "\n").replace("^C", "\x03")))
        argv = argv[3:]
    if not argv or argv[0] != "--" or len(argv) < 2:
        sys.exit(__doc__)
    return answers, argv[1:]


def start_on_terminal(command, terminal):
    def take_terminal():
        os.setsid()
        import fcntl
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    return subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal,
                            preexec_fn=take_terminal, close_fds=True)


def converse(process, master, answers):
    screen = b""
    unread = b""   # what came since the last answer
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        if answers and answers[0][0].encode() in unread:
            os.write(master, answers.pop(0)[1].encode())
            unread = b""
        ready, _, _ = select.select([master], [], [], 0.05)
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
    if process.poll() is None:
        process.kill()
    return screen, process.wait()


def main():
    answers, command = parse(sys.argv[1:])
    ensure_pseudo_terminals()
    master, terminal = os.openpty()
    process = start_on_terminal(command, terminal)
    screen, status = converse(process, master, answers)
    echo_on = bool(termios.tcgetattr(terminal)[3] & termios.ECHO)
    print(json.dumps({"exit": status, "screen": screen.decode("utf-8", "replace"),
                      "echo_on": echo_on}))


main()
