"""Runs every command and deck that a Markdown page shows and compares what it prints
with the output the page shows under it.

Fenced blocks, by their info string:

  sh            a shell command, run by /bin/sh from the source root. "./build/" and
                "$OLDPWD/build/" stand for the build directory under test. Its standard
                input is empty unless a "terminal" block follows.
  deck [PROG]   a deck for the point-to-point program (PROG: linkpred, the default, or
                linkpred32), given on its standard input.
  output        what the last command or deck writes to standard output. Several output
                blocks in a row (prose between them) are read as one.
  terminal      a session of an interactive command as it shows on a terminal: what the
                program writes, each typed answer after its prompt. The answers are read
                off the session itself: the command is run with none, then with each
                further answer, and what it writes each time must be the next stretch of
                the session; what follows on that line is the next answer.
  stderr        what the last command or deck writes to standard error (without this
                block standard error must be empty).
  file NAME     the content of the file NAME that the last command left under its
                temporary directory (TMPDIR).

Other blocks (text, cpp, ...) are not run. A line "[...]" stands for any number of lines;
in a terminal block, for lines the program writes with no answer typed among them. Before comparing, trailing blanks are dropped from every
line, a form feed shows as "^L", the build directory as "./build", times and rates as
"<time>" and "<rate>", and a line redrawn with carriage returns keeps its last form.
Every command must end with exit status 0 (a page shows another status by printing it,
as in "...; echo status $?") and must leave no new file in the source tree.

    doctest.py --source DIR --build DIR PAGE.md...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

RUN_KINDS = ("sh", "deck")
EXPECT_KINDS = ("output", "terminal", "stderr", "file")
ELLIPSIS = "[...]"
TIMEOUT = 120


class Block:
    def __init__(self, page, line, info, text):
        self.page, self.line, self.text = page, line, text
        words = info.split()
        self.kind = words[0] if words else ""
        self.args = words[1:]

    def where(self):
        return f"{self.page}:{self.line}"


def fenced_blocks(page):
    """The fenced blocks of a Markdown page, in order."""
    blocks = []
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)(`{3,}|~{3,})(.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3).strip()
        start = i
        body = []
        i += 1
        while i < len(lines) and not re.match(r"^\s*" + fence[0] + "{" + str(len(fence)) + r",}\s*$", lines[i]):
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
            i += 1
        i += 1
        blocks.append(Block(page, start + 1, info, "\n".join(body) + "\n" if body else ""))
    return blocks


def normalise(text, build):
    out = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if "\r" in line:
            line = line.rstrip("\r").split("\r")[-1]
        line = line.replace("\f", "^L")
        if build:
            line = line.replace(build.rstrip("/") + "/", "./build/")
        line = re.sub(r"\b\d+(\.\d+)?\s?(ns|us|µs|ms|s|min)\b(?![/\w])", "<time>", line)
        line = re.sub(r"\b\d+(\.\d+)?\s?[A-Za-z]*/s\b", "<rate>", line)
        out.append(line.rstrip())
    while out and out[-1] == "":
        out.pop()
    return out


def matches(expected, actual):
    """expected (with "[...]" lines) against actual, both lists of lines."""
    memo = {}

    def at(i, j):
        key = (i, j)
        if key not in memo:
            if i == len(expected):
                result = j == len(actual)
            elif expected[i] == ELLIPSIS:
                result = any(at(i + 1, k) for k in range(j, len(actual) + 1))
            else:
                result = j < len(actual) and expected[i] == actual[j] and at(i + 1, j + 1)
            memo[key] = result
        return memo[key]

    return at(0, 0)


def diff(expected, actual):
    import difflib
    return "\n".join(difflib.unified_diff(expected, actual, "shown", "actual", lineterm=""))


class Runner:
    def __init__(self, source, build):
        self.source = os.path.abspath(source)
        self.build = os.path.abspath(build)
        self.failures = 0

    def fail(self, block, message):
        self.failures += 1
        print(f"FAIL {block.where()}: {message}\n", file=sys.stderr)

    def command_of(self, block):
        if block.kind == "sh":
            command = block.text
            command = command.replace("$OLDPWD/build/", self.build + "/")
            command = re.sub(r"(?<![\w/.])\./build/", self.build + "/", command)
            return command, None
        program = block.args[0] if block.args else "linkpred"
        if program not in ("linkpred", "linkpred32"):
            raise ValueError(f"deck for unknown program {program}")
        return f'"{self.build}/linkpred/{program}"', block.text

    def run(self, command, stdin, tmp):
        env = dict(os.environ, TMPDIR=tmp, LC_ALL="C")
        p = subprocess.run(["/bin/sh", "-c", command], cwd=self.source, env=env,
                           input=(stdin or "").encode("latin-1"), capture_output=True,
                           timeout=TIMEOUT)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def source_files(self):
        found = set()
        for root, dirs, files in os.walk(self.source):
            rel = os.path.relpath(root, self.source)
            dirs[:] = [d for d in dirs
                       if not (rel == "." and (d.startswith("build") or d == ".git"))
                       and d not in ("__pycache__", ".pytest_cache")
                       and os.path.join(root, d) != self.build]
            found.update(os.path.join(rel, f) for f in files if not f.endswith(".pyc"))
        return found

    def check(self, run_block, expects):
        try:
            command, stdin = self.command_of(run_block)
        except ValueError as e:
            self.fail(run_block, str(e))
            return
        kinds = [b.kind for b in expects]
        if not any(k in ("output", "terminal") for k in kinds):
            self.fail(run_block, "shown without its output")
            return
        if "output" in kinds and "terminal" in kinds:
            self.fail(run_block, "both output and terminal blocks")
            return
        before = self.source_files()
        with tempfile.TemporaryDirectory(prefix="doctest-") as tmp:
            if "terminal" in kinds:
                result = self.session(run_block, command,
                                      "".join(b.text for b in expects if b.kind == "terminal"), tmp)
                if result is None:
                    return
                status, err, run_tmp = result
            else:
                run_tmp = os.path.join(tmp, "run")
                os.mkdir(run_tmp)
                status, out, err = self.run(command, stdin, run_tmp)
                shown = normalise("".join(b.text for b in expects if b.kind == "output"), None)
                actual = normalise(out, self.build)
                if not matches(shown, actual):
                    self.fail(run_block, "standard output differs\n" + diff(shown, actual))
            if status != 0:
                self.fail(run_block, f"exit status {status}\n{err}")
            shown_err = normalise("".join(b.text for b in expects if b.kind == "stderr"), None)
            actual_err = normalise(err, self.build)
            if not matches(shown_err, actual_err):
                self.fail(run_block, "standard error differs\n" + diff(shown_err, actual_err))
            for b in expects:
                if b.kind == "file":
                    self.check_file(b, run_tmp)
        stray = self.source_files() - before
        if stray:
            self.fail(run_block, "left files in the source tree: " + ", ".join(sorted(stray)))

    def check_file(self, block, run_tmp):
        if len(block.args) != 1:
            self.fail(block, "a file block names one file")
            return
        name = block.args[0]
        hits = [os.path.join(r, name) for r, _, files in os.walk(run_tmp) if name in files]
        if len(hits) != 1:
            self.fail(block, f"{len(hits)} files named {name} under the command's TMPDIR")
            return
        with open(hits[0], encoding="latin-1") as f:
            actual = normalise(f.read(), self.build)
        shown = normalise(block.text, None)
        if not matches(shown, actual):
            self.fail(block, f"{name} differs\n" + diff(shown, actual))

    def session(self, block, command, transcript, tmp):
        """Replays a terminal session; returns (status, stderr, TMPDIR of the last run)."""
        shown = transcript.split("\n")
        shown = [line.rstrip() for line in shown]
        while shown and shown[-1] == "":
            shown.pop()
        answers = []
        printed = ""
        pos = 0          # line of the transcript where the program's next output starts
        column = 0       # characters of that line already written by the program
        for attempt in range(10000):
            run_tmp = os.path.join(tmp, f"run{attempt}")
            os.mkdir(run_tmp)
            status, out, err = self.run(command, "".join(a + "\n" for a in answers), run_tmp)
            out = out.replace("\r\n", "\n").replace("\f", "^L").replace(self.build + "/", "./build/")
            if not out.startswith(printed):
                self.fail(block, f"after answer {len(answers)} the program's output no longer "
                                 "starts with what it wrote before")
                return None
            new, printed = out[len(printed):], out
            pieces = new.split("\n")
            # every complete line of new output must be the rest of the transcript's line
            for k, piece in enumerate(pieces):
                last = k == len(pieces) - 1
                if pos < len(shown) and shown[pos] == ELLIPSIS:
                    # output left out: skip it up to the next shown line
                    following = shown[pos + 1] if pos + 1 < len(shown) else None
                    if following is None:
                        continue
                    if not last:
                        if piece.rstrip() == following:
                            pos, column = pos + 2, 0
                    elif piece != "":
                        if following.startswith(piece):
                            pos, column = pos + 1, len(piece)
                        elif following == piece.rstrip():
                            pos, column = pos + 1, len(following)
                        else:
                            self.fail(block, f"session line {pos + 1}: the program waits for "
                                             f"an answer in the part left out, after {piece!r}")
                            return None
                    continue
                if pos >= len(shown):
                    if all(rest.strip() == "" for rest in pieces[k:]):
                        break
                    self.fail(block, f"the program goes on after the session ends: {piece!r}")
                    return None
                line = shown[pos]
                text = line[column:]
                if not last:
                    if text != piece.rstrip():
                        self.fail(block, f"session line {pos + 1}: shown {line!r}, "
                                         f"the program writes {(line[:column] + piece).rstrip()!r}")
                        return None
                    pos, column = pos + 1, 0
                else:
                    if piece == "":
                        continue
                    if text.startswith(piece):
                        column += len(piece)
                    elif text == piece.rstrip():
                        column += len(piece.rstrip())
                    else:
                        self.fail(block, f"session line {pos + 1}: shown {line!r}, the program "
                                         f"writes {(line[:column] + piece)!r} and waits")
                        return None
            if pos >= len(shown) or (pos == len(shown) - 1 and shown[pos] == ELLIPSIS):
                return status, err, run_tmp
            if shown[pos] == ELLIPSIS:
                self.fail(block, f"session line {pos + 1}: the program waits for an answer "
                                 "in the part left out")
                return None
            # the program waits for an answer: the rest of the transcript's line
            answers.append(shown[pos][column:])
            pos, column = pos + 1, 0
        self.fail(block, "too many answers")
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("pages", nargs="+")
    args = ap.parse_args()
    runner = Runner(args.source, args.build)
    checked = 0
    for page in args.pages:
        blocks = fenced_blocks(page)
        i = 0
        while i < len(blocks):
            b = blocks[i]
            if b.kind in EXPECT_KINDS:
                runner.fail(b, f"{b.kind} block without a command or deck before it")
                i += 1
                continue
            if b.kind not in RUN_KINDS:
                i += 1
                continue
            j = i + 1
            while j < len(blocks) and blocks[j].kind in EXPECT_KINDS:
                j += 1
            runner.check(b, blocks[i + 1:j])
            checked += 1
            i = j
    if checked == 0:
        print("no command or deck found", file=sys.stderr)
        return 1
    print(f"{checked} commands and decks checked, {runner.failures} failures")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
