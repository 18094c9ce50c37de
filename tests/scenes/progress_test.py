#!/usr/bin/env python3
"""What the veltra command shows of its progress, read the way a user or a farm reads it.

    progress_test.py bar VELTRA OUTDIR ARG...    on a terminal: one line redrawn in place
    progress_test.py stop VELTRA OUTDIR ARG...   on a terminal, Ctrl-C once the bar shows
    progress_test.py openjd VELTRA OUTDIR ARG... OpenJD lines on standard output

ARG... are the arguments of veltra after "render" (the scene and the options). The terminal is a
pseudo-terminal of COLUMNS columns without output processing, so every byte veltra writes arrives
as written. Exit code 0 when every check holds; otherwise the problems and the output are
printed.
"""
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios

COLUMNS = 60
BAR = re.compile(r"^(?P<label>.*?) \[(?P<bar>[= ]*)\] +(?P<pct>\d+)%(?:  (?P<left>[0-9:]+) left)?$")


def run_on_terminal(argv, interrupt_when=None):
    """Runs argv on a new pseudo-terminal; returns (exit code, everything it wrote). With
    interrupt_when, types Ctrl-C once the output matches that pattern."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            attrs = termios.tcgetattr(1)
            attrs[1] &= ~termios.OPOST  # "\n" stays "\n"
            attrs[3] &= ~termios.ECHO  # the typed Ctrl-C is not echoed
            termios.tcsetattr(1, termios.TCSANOW, attrs)
            import fcntl
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 24, COLUMNS, 0, 0))
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    data = b""
    interrupted = False
    while True:
        try:
            ready, _, _ = select.select([master], [], [], 120)
        except InterruptedError:
            continue
        if not ready:
            os.kill(pid, signal.SIGKILL)
            data += b"\n[no output for 120 s: killed]\n"
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the child closed the terminal
            break
        if not chunk:
            break
        data += chunk
        if interrupt_when and not interrupted and re.search(interrupt_when.encode(), data):
            os.write(master, b"\x03")
            interrupted = True
    _, status = os.waitpid(pid, 0)
    os.close(master)
    code = os.waitstatus_to_exitcode(status)
    return code, data.decode("utf-8", "replace"), interrupted


def bar_segments(text):
    """The lines of the output that redraw themselves, each as its list of drawings."""
    return [[s for s in line.split("\r") if s.strip()] for line in text.split("\n") if "\r" in line]


def check_bar_line(segments, problems):
    """Every drawing is a bar within the terminal's width; each phase is drawn in one run, its
    percentage never goes back. Returns the phases in order, each with its last percentage."""
    phases = []
    for s in segments:
        drawing = s.rstrip(" ")
        m = BAR.match(drawing)
        if not m:
            problems.append("not a progress bar: %r" % s)
            continue
        if len(s) >= COLUMNS:
            problems.append("%d characters on a %d-column terminal: %r" % (len(s), COLUMNS, s))
        label, pct = m.group("label"), int(m.group("pct"))
        if phases and phases[-1][0] == label:
            if pct < phases[-1][1]:
                problems.append("%s goes back from %d %% to %d %%" % (label, phases[-1][1], pct))
            phases[-1][1] = pct
        elif any(p[0] == label for p in phases):
            problems.append("%s is shown again after %s" % (label, phases[-1][0]))
        else:
            phases.append([label, pct])
            if label.endswith("Building Octree") and pct != 0:
                # Its objects count from 0, and no line of the frame is written yet.
                problems.append("%s starts at %d %%" % (label, pct))
    return phases


def bar(veltra, outdir, args):
    code, text, _ = run_on_terminal([veltra, "render"] + args)
    problems = []
    if code != 0:
        problems.append("exit code %d" % code)
    # One line per frame, each ended before its "Saved:" line.
    frames = len(re.findall(r"^Saved: ", text, re.M))
    redrawn = bar_segments(text)
    if len(redrawn) != max(frames, 1):
        problems.append("%d lines redraw themselves for %d frames" % (len(redrawn), frames))
    for segments in redrawn:
        phases = check_bar_line(segments, problems)
        for label, pct in phases:
            if pct != 100:
                problems.append("%s ends at %d %%, not 100 %%" % (label, pct))
        for expected in ("Building Octree", "Rendering..."):
            if not any(p[0].endswith(expected) for p in phases):
                problems.append("no phase %r in %r" % (expected, segments[0]))
    if len(re.findall(r"\r[^\r\n]*\nSaved: ", text)) != frames:
        problems.append('a bar line does not end right before its "Saved:" line')
    # Nothing else of the progress scrolls by: the lines are warnings, the bars, the files
    # written and the summary.
    for line in text.split("\n"):
        if line and "\r" not in line and not re.match(r"^(veltra: |Saved: )", line):
            problems.append("a stray line: %r" % line)
    if "Done." in text:
        problems.append('"Done." is shown')
    if not re.search(r"\nveltra: rendered %d frames? in [^\r\n]*\n$" % frames, text):
        problems.append("the summary does not end the output")
    return problems, text


def stop(veltra, outdir, args):
    # Ctrl-C once the lines are being rendered; the scene takes long enough to still be
    # rendering then.
    code, text, interrupted = run_on_terminal([veltra, "render"] + args, interrupt_when=r"Rendering\.\.\. \[")
    problems = []
    if not interrupted:
        problems.append("no bar was drawn before the render ended")
    if code != 2:
        problems.append("exit code %d, expected 2" % code)
    if "Done." in text:
        problems.append('"Done." is shown after the stop')
    if not re.search(r"(^|\n)veltra: stopped by the user\n$", text):
        problems.append('"veltra: stopped by the user" does not end the output on a line of its own')
    redrawn = bar_segments(text)
    if len(redrawn) != 1:
        problems.append("%d lines redraw themselves, expected one" % len(redrawn))
    else:
        check_bar_line(redrawn[0], problems)
    if "Saved:" in text or os.listdir(outdir):
        problems.append("an image was written")
    return problems, text


def openjd(veltra, outdir, args):
    p = subprocess.run([veltra, "render"] + args + ["--progress", "openjd"], capture_output=True, text=True)
    problems = []
    if p.returncode != 0:
        problems.append("exit code %d" % p.returncode)
    values = [int(v) for v in re.findall(r"^openjd_progress: (\d+)$", p.stdout, re.M)]
    for a, b in zip(values, values[1:]):
        if b < a:
            problems.append("openjd_progress goes back from %d to %d" % (a, b))
            break
    if not values or values[-1] != 100:
        problems.append("openjd_progress does not end at 100")
    # Each status once per frame.
    frame = None
    seen = set()
    for status in re.findall(r"^openjd_status: (.*)$", p.stdout, re.M):
        if status.startswith("rendering frame "):
            frame, seen = status, set()
        elif status in seen:
            problems.append("openjd_status %r twice in %s" % (status, frame))
        seen.add(status)
    for line in p.stdout.splitlines():
        if not re.match(r"^(openjd_progress: \d+|openjd_status: .+|Saved: .+)$", line):
            problems.append("not an OpenJD line: %r" % line)
    return problems, p.stdout + p.stderr


def main():
    mode, veltra, outdir, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    shutil.rmtree(outdir, ignore_errors=True)
    os.makedirs(outdir)
    problems, text = {"bar": bar, "stop": stop, "openjd": openjd}[mode](veltra, outdir, args)
    if problems:
        print("\n".join(problems))
        print("--- output:\n" + text.replace("\r", "\\r\r\n"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
