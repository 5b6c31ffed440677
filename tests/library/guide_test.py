"""Checks the library guide's examples: every C++ and C program it shows is compiled
against the static library and run, and must print exactly the output block that follows
it; a block marked as a report excerpt must appear as such in that report, and the
numbers of a block marked with a report must be numbers of that report (a line of four
or more numbers in the same order, as a loss row is printed)."""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
MARK = re.compile(r"<!-- (report|numbers in): (\S+) -->\s*$")
NUMBER = re.compile(r"(?<![\w.])-?\d+(?:\.\d+)?")


def blocks(text):
    """(language, body, mark) for every fenced block; mark is the comment line just
    before the block, or None."""
    found = []
    for match in FENCE.finditer(text):
        before = text[: match.start()].rstrip("\n").rsplit("\n", 1)[-1]
        mark = MARK.match(before)
        found.append((match.group(1), match.group(2), mark.groups() if mark else None))
    return found


def numbers(text):
    # A report prints "19." for 19 with no decimals.
    return NUMBER.findall(re.sub(r"(\d)\.(?!\d)", r"\1", text))


def check_numbers(body, report_text, where):
    faults = []
    report_numbers = numbers(report_text)
    joined = " " + " ".join(report_numbers) + " "
    for line in body.splitlines():
        found = numbers(line)
        for n in found:
            if n not in report_numbers:
                faults.append(f"{where}: {n} of '{line}' is not in the report")
        if len(found) >= 4 and (" " + " ".join(found) + " ") not in joined:
            faults.append(f"{where}: '{line}' is not a row of the report")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guide", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--include", action="append", required=True)
    parser.add_argument("--library", required=True)
    args = parser.parse_args()

    guide = pathlib.Path(args.guide)
    found = blocks(guide.read_text())
    faults = []
    programs = 0
    includes = [f"-I{d}" for d in args.include]
    with tempfile.TemporaryDirectory() as work:
        for index, (language, body, mark) in enumerate(found):
            where = f"{guide.name} block {index + 1}"
            if mark:
                kind, name = mark
                report_text = (pathlib.Path(args.source) / name).read_text()
                if kind == "report" and body not in report_text:
                    faults.append(f"{where}: not an excerpt of {name}")
                if kind == "numbers in":
                    faults.extend(check_numbers(body, report_text, where))
            if language not in ("cpp", "c") or "int main" not in body:
                continue
            programs += 1
            following = found[index + 1] if index + 1 < len(found) else None
            if following is None or following[0] != "text":
                faults.append(f"{where}: no output block follows the program")
                continue
            source = pathlib.Path(work) / f"example{index}.{language}"
            source.write_text(body)
            executable = pathlib.Path(work) / f"example{index}"
            if language == "cpp":
                command = [args.cxx, "-std=c++20", *includes, str(source), args.library]
            else:
                command = [args.cc, "-std=c11", *includes, str(source), args.library,
                           "-lstdc++", "-lm"]
            built = subprocess.run(command + ["-o", str(executable)], capture_output=True,
                                   text=True)
            if built.returncode != 0:
                faults.append(f"{where}: does not compile:\n{built.stderr}")
                continue
            ran = subprocess.run([str(executable)], capture_output=True, text=True)
            if ran.returncode != 0 or ran.stdout != following[1]:
                faults.append(f"{where}: prints (exit {ran.returncode})\n{ran.stdout}"
                              f"instead of\n{following[1]}")
    if programs == 0:
        faults.append(f"{guide.name}: no example program found")
    for fault in faults:
        print(fault)
    print(f"{programs} example programs checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
