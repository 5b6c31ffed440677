"""Runs `vtprop link` on hostile input and checks its edges: every input row has one output
row, diagnostics are whole printable lines, every output is valid in its format, stalled
input holds nothing back, `-o FILE` is replaced only by a finished run, and bad options
are named.

usage: check_edges.py VTPROP PROFILE_FILE [--memory]

With --memory it checks only that an endless profile file costs less than 400 MB (not in
a sanitizer build, whose own memory would speak louder).
"""
import csv
import io
import json
import os
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(args, data=b"", cwd=None):
    return subprocess.run([VTPROP, "link", *args], input=data, capture_output=True, cwd=cwd,
                          timeout=60)


def diagnostics(stderr):
    """The lines of standard error, each a whole printable UTF-8 line."""
    text = stderr.decode("utf-8")  # raises on bytes that are not UTF-8
    lines = text.split("\n")
    check(lines[-1] == "", "standard error does not end with a line end: %r" % text[-80:])
    for line in lines[:-1]:
        check(line.startswith("vtprop link: "), "not a diagnostic line: %r" % line[:80])
        check(not re.search(r"[\x00-\x1f\x7f]", line), "control byte in %r" % line[:80])
    return lines[:-1]


def output_rows(stdout, fmt):
    text = stdout.decode("utf-8")  # valid UTF-8 whatever the input
    if fmt == "csv":
        return list(csv.DictReader(io.StringIO(text)))
    return [json.loads(line) for line in text.splitlines()]


def rows_kept(name, data, fmt, statuses, args=(), out_fmt=None):
    """Runs one input; checks the statuses of the output rows, that each error row has its
    diagnostic and that the last line of standard error counts the rows."""
    out_fmt = out_fmt or fmt
    result = run(["--format", fmt, "--output-format", out_fmt, *args, "-"], data, cwd=WORK)
    lines = diagnostics(result.stderr)
    rows = output_rows(result.stdout, out_fmt)
    got = [row["status"] for row in rows]
    check(got == statuses, "%s: statuses %s, expected %s" % (name, got, statuses))
    errors = statuses.count("error")
    check(result.returncode == (1 if errors else 0), "%s: exit status %d" % (name, result.returncode))
    check(len(lines) == errors + 1, "%s: %d diagnostic lines for %d errors" % (name, len(lines), errors))
    count = "vtprop link: %d row%s read, %d written, %d refused" % (
        len(statuses), "" if len(statuses) == 1 else "s", len(statuses) - errors, errors)
    check(lines and lines[-1] == count, "%s: last line %r, expected %r" % (name, lines[-1:], count))
    for row, line in zip([r for r in rows if r["status"] == "error"], lines):
        check(line.endswith(": " + row["error"]), "%s: error %r, diagnostic %r" % (name, row["error"], line))
    return rows, lines


def malformed_rows():
    # A quote inside an unquoted field, and a quoted field never closed: their rows only.
    rows_kept("stray quote", b'id,profile_file\na"b,P\nsecond,P\nthird,P\n', "csv",
              ["error", "ok", "ok"])
    rows_kept("unclosed quote", b'id,profile_file\n"open,P\nsecond,P\nthird,P\n', "csv",
              ["error", "ok", "ok"])
    # NUL and control bytes in names and values: escaped, every later diagnostic there.
    _, lines = rows_kept("NUL in JSON", b'{"pro\\u0000file": "P"}\n{"id": "x\\u0001", "profile_file": "nope\\u0000"}\n'
                         b'{"profile_file": "P"}\n{"frequency_mhz": "fast"}\n', "jsonl",
                         ["error", "error", "ok", "error"])
    check(any("pro\\x00file" in line for line in lines), "NUL in a key not escaped: %s" % lines)
    check(any("nope\\x00" in line for line in lines), "NUL in a value not escaped: %s" % lines)
    rows_kept("NUL in CSV", b"id,profile_file\na,P\x00\nb,P\n", "csv", ["error", "ok"])
    # Bytes that are not UTF-8: an error of their row, naming the column and the offset.
    rows, _ = rows_kept("invalid UTF-8", b"id,profile_file\ncaf\xc3\xa9,P\xff\n\xff\xfe,P\nok,P\n", "csv",
                        ["error", "error", "ok"], out_fmt="jsonl")
    check("column profile_file: not valid UTF-8 (byte offset 1 in the field)" in rows[0]["error"],
          "invalid UTF-8: %r" % rows[0]["error"])
    check(rows[0]["id"] == "caf\u00e9", "the id of a row with a bad field: %r" % rows[0]["id"])
    check("column id: not valid UTF-8 (byte offset 0" in rows[1]["error"], "invalid id: %r" % rows[1]["error"])
    # A 1 MB bad value is echoed cut, with its length.
    rows, lines = rows_kept("long value", b"id,frequency_mhz,profile_file\nx," + b"9" * 1000000 + b"x,P\n", "csv",
                            ["error"])
    check('999"... (1000001 bytes) is not a number' in rows[0]["error"], "long echo: %r" % rows[0]["error"][-60:])
    check(len(lines[0]) < 300, "a diagnostic of %d characters" % len(lines[0]))
    rows, _ = rows_kept("out of range", b"id,frequency_mhz,profile_file\nx,1e39,P\ny,1e-50,P\n", "csv",
                        ["error", "error"])
    check(all("is out of range" in row["error"] for row in rows), "out of range: %s" % [r["error"] for r in rows])


def random_bytes():
    # Whatever the bytes: every output parses, and its rows are the rows read, each written
    # with a prediction or as an error row.
    generator = random.Random(2027)
    alphabet = b'ab,"\n\r\x00\xff\xc3\xa9 P{}:[]1.e-'
    for k in range(40):
        body = bytes(generator.choice(alphabet) for _ in range(generator.randrange(0, 300)))
        for fmt, header in (("csv", b"id,profile_file,frequency_mhz\n"), ("jsonl", b"")):
            data = header + body
            for out_fmt in ("csv", "jsonl"):
                result = run(["--format", fmt, "--output-format", out_fmt, "-"], data, cwd=WORK)
                lines = diagnostics(result.stderr)
                if result.returncode == 2:  # a header that cannot be read: no rows at all
                    check(len(lines) == 1 and not result.stdout.strip(b"\n").count(b"\n"),
                          "random %d %s: status 2 with %r" % (k, fmt, lines))
                    continue
                rows = output_rows(result.stdout, out_fmt)
                counted = re.match(r"vtprop link: (\d+) rows? read, (\d+) written, (\d+) refused$", lines[-1])
                if not check(counted, "random %d %s: last line %r" % (k, fmt, lines[-1:])):
                    continue
                read, written, refused = map(int, counted.groups())
                errors = sum(row["status"] == "error" for row in rows)
                check(read == len(rows) == written + refused and refused == errors == len(lines) - 1,
                      "random %d %s -> %s: %d read, %d rows, %d written, %d refused, %d error rows"
                      % (k, fmt, out_fmt, read, len(rows), written, refused, errors))


def defaults():
    # The toolkit's refractivity, 301 N-units at sea level reduced with the path's mean
    # elevation; --defaults deck gives the point-to-point program's 310.
    def refractivity(*args):
        result = run(["--quiet", *args, "-"], b"id,profile_file\nx,P\n", cwd=WORK)
        (row,) = output_rows(result.stdout, "csv")
        return float(row["surface_refractivity_n_units"])
    given = {n0: refractivity("--n0-n-units", n0) for n0 in ("301", "310")}
    check(given["301"] != given["310"], "the refractivity does not follow --n0-n-units")
    check(refractivity() == given["301"], "default refractivity %g, not %g" % (refractivity(), given["301"]))
    check(refractivity("--defaults", "deck") == given["310"], "--defaults deck: %g" % refractivity("--defaults", "deck"))


def profile_limit():
    # An endless profile file is cut at the byte limit, as a smaller limit cuts a small file.
    rows, _ = rows_kept("endless profile", b"id,profile_file\nzero,/dev/zero\nok,P\n", "csv",
                        ["error", "ok"], ["-j", "1"])
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    check("more than 67108864 bytes" in rows[0]["error"], "endless profile: %r" % rows[0]["error"])
    if MEMORY:
        check(peak_mb < 400, "endless profile: %.0f MB" % peak_mb)
    rows, _ = rows_kept("small limit", b"id,profile_file\nx,P\n", "csv", ["error"],
                        ["--profile-max-bytes", "100"])
    check("more than 100 bytes (--profile-max-bytes raises the limit)" in rows[0]["error"],
          "small limit: %r" % rows[0]["error"])


def usage_errors():
    cases = [
        (["-c", "50,50"], "--confidence: \"50\" is the level 50 again"),
        (["-t", "50,50.0000001"], "--time: \"50.0000001\" is the level 50 again"),
        (["-j", "100000"], "--threads: \"100000\" is not a count of threads from 0 to 1024"),
        (["-j", "-1"], "--threads: \"-1\" is not a count of threads"),
        (["-j", "abc"], "--threads: \"abc\" is not a count of threads"),
        (["--frequency-mhz", "1e39"], "--frequency-mhz: \"1e39\" is out of range"),
        (["--frequency-mhz", "1e-50"], "--frequency-mhz: \"1e-50\" is out of range"),
        (["--frequency-mhz", "abc"], "--frequency-mhz: \"abc\" is not a number"),
    ]
    for args, message in cases:
        result = run([*args, "-"], b"id,profile_file\nx,P\n", cwd=WORK)
        err = result.stderr.decode()
        check(result.returncode == 2 and message in err and len(err) < 300 and not result.stdout,
              "%s: status %d, %r" % (args, result.returncode, err))
    result = run(["-j", "0", "--quiet", "-"], b"id,profile_file\nx,P\n", cwd=WORK)
    check(result.returncode == 0 and not result.stderr, "-j 0: %r" % result.stderr)


def read_lines(stream, count, seconds):
    """The first `count` lines the stream gives within `seconds`, read as they come."""
    data = b""
    deadline = time.time() + seconds
    while data.count(b"\n") < count:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.time()))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n")[:count]


def stalled_input():
    # Rows already predicted come out while the input pauses, on one thread and on many.
    for threads in ("1", "4"):
        process = subprocess.Popen([VTPROP, "link", "-j", threads, "--quiet", "-"], cwd=WORK,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        process.stdin.write(b"id,profile_file\nfirst,P\nsecond,P\n")
        lines = read_lines(process.stdout, 3, 10)
        check(len(lines) == 3 and lines[2].startswith(b"second,"),
              "-j %s: with the input paused, %d lines came out" % (threads, len(lines)))
        process.stdin.write(b"third,P\n")
        process.stdin.close()
        rest = process.stdout.read()
        check(process.wait() == 0 and rest.startswith(b"third,"), "-j %s: then %r" % (threads, rest[:20]))


def output_file():
    out = os.path.join(WORK, "out.csv")
    with open(out, "w") as f:
        f.write("earlier\n")
    # A run that ends with status 1 replaces the file, and leaves no partial file.
    result = run(["-o", out, "--quiet", "-"], b"id,profile_file\nx,P\ny,nope\n", cwd=WORK)
    with open(out) as f:
        text = f.read()
    check(result.returncode == 1 and text.startswith("id,") and len(text.splitlines()) == 3,
          "-o after status 1: %d, %r" % (result.returncode, text[:40]))
    check(os.listdir(WORK) == sorted(os.listdir(WORK)) and not [n for n in os.listdir(WORK) if ".partial-" in n],
          "partial files left: %s" % os.listdir(WORK))
    # What is not a regular file is written as it is.
    result = run(["-o", "/dev/stdout", "--quiet", "-"], b"id,profile_file\nx,P\n", cwd=WORK)
    check(result.returncode == 0 and result.stdout.startswith(b"id,"), "-o /dev/stdout: %r" % result.stderr)
    # A usage error keeps the earlier file.
    with open(out, "w") as f:
        f.write("earlier\n")
    result = run(["-o", out, "-"], b"id,no_such_column\n", cwd=WORK)
    with open(out) as f:
        check(result.returncode == 2 and f.read() == "earlier\n", "-o after status 2")
    # SIGINT and SIGTERM while the input is still open: the partial file goes, the earlier
    # file stays.
    for number in (signal.SIGINT, signal.SIGTERM):
        process = subprocess.Popen([VTPROP, "link", "-o", out, "--quiet", "-"], cwd=WORK,
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdin.write(b"id,profile_file\nx,P\n")
        process.stdin.flush()
        partial = "%s.partial-%d" % (out, process.pid)
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.exists(partial) and os.path.getsize(partial) > 0):
            time.sleep(0.05)
        check(os.path.exists(partial), "no partial file %s while running" % partial)
        process.send_signal(number)
        process.wait(timeout=10)
        process.stdin.close()
        with open(out) as f:
            check(f.read() == "earlier\n", "signal %d: the earlier file changed" % number)
        check(not os.path.exists(partial), "signal %d left %s" % (number, partial))


def main():
    global VTPROP, WORK, MEMORY
    VTPROP = os.path.abspath(sys.argv[1])
    MEMORY = sys.argv[3:] == ["--memory"]
    WORK = tempfile.mkdtemp()
    try:
        shutil.copy(sys.argv[2], os.path.join(WORK, "P"))
        parts = (profile_limit,) if MEMORY else (malformed_rows, random_bytes, defaults, profile_limit,
                                                 usage_errors, stalled_input, output_file)
        for part in parts:
            part()
    finally:
        shutil.rmtree(WORK)
    if failures:
        sys.exit("\n".join(failures))
    print("edges checked")


main()
