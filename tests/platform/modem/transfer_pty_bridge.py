#!/usr/bin/env python3
"""Runs a program on a pty of its own and joins the pty to this process's
standard input and output, byte for byte, until the program ends: the test
BBS runs its command on pipes, and xferpeer needs a terminal line.

  transfer_pty_bridge.py PROGRAM ARGS...   (the pty's path goes to the
  program as KESTREL_COM1)
"""
import os
import select
import subprocess
import sys
import tty


def main():
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    program = subprocess.Popen(sys.argv[1:], env=dict(os.environ, KESTREL_COM1=name),
                               stdin=subprocess.DEVNULL, stdout=sys.stderr, stderr=sys.stderr)
    # Our copy of the slave stays open, so that the master never sees a
    # hang-up between the program's opening and closing of the line.
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    to_pty, to_out = b"", b""
    while True:
        done = program.poll() is not None
        readers = [master] + ([stdin] if stdin is not None else [])
        writers = ([master] if to_pty else []) + ([stdout] if to_out else [])
        ready_r, ready_w, _ = select.select(readers, writers, [], 0.05)
        if master in ready_r:
            to_out += os.read(master, 65536)
        if stdin is not None and stdin in ready_r:
            data = os.read(stdin, 65536)
            if data:
                to_pty += data
            else:
                stdin = None
        if master in ready_w and to_pty:
            to_pty = to_pty[os.write(master, to_pty):]
        if stdout in ready_w and to_out:
            to_out = to_out[os.write(stdout, to_out):]
        # Once the program has ended, what it wrote last still goes out.
        if done and not to_out and not select.select([master], [], [], 0.2)[0]:
            return program.returncode


if __name__ == "__main__":
    sys.exit(main())
