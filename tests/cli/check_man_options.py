"""Checks that a subcommand's --help and its section of the manual page list the same options.

Usage: check_man_options.py VTPROP MANPAGE COMMAND...

Every option of `vtprop COMMAND --help` must appear, by one of its names, in the section
".SH VTPROP COMMAND" or in COMMON OPTIONS, and every option the section names must be one
of the subcommand's.
"""
import re
import subprocess
import sys


def sections(text):
    found, name, lines = {}, None, []
    for line in text.splitlines():
        if line.startswith(".SH "):
            if name:
                found[name] = "\n".join(lines)
            name, lines = line[4:].strip().replace("\\-", "-"), []
        else:
            lines.append(line)
    if name:
        found[name] = "\n".join(lines)
    return found


def man_options(text):
    text = text.replace("\\-", "-")
    longs = set(re.findall(r"(?<![\w-])--[a-z0-9][a-z0-9-]*", text))
    shorts = set(re.findall(r"(?<![\w-])-[a-zA-Z](?![\w-])", text))
    return longs | shorts


def help_options(tool, command):
    """Each option of the help as the tuple of its names."""
    out = subprocess.run([tool, command, "--help"], capture_output=True, text=True, check=True).stdout
    options = []
    for line in out.splitlines():
        m = re.match(r"\s+((?:-[\w-]+,)*-[\w-]+)", line)
        if m and "--help" not in m.group(1):
            options.append(tuple(m.group(1).split(",")))
    return options


def main():
    tool, man, commands = sys.argv[1], sys.argv[2], sys.argv[3:]
    found = sections(open(man, encoding="utf-8").read())
    common = man_options(found.get("COMMON OPTIONS", ""))
    failures = []
    for command in commands:
        section = found.get("VTPROP " + command.upper())
        if section is None:
            failures.append(f"{command}: no section VTPROP {command.upper()}")
            continue
        listed = man_options(section)
        given = help_options(tool, command)
        names = {n for option in given for n in option}
        for option in given:
            if not (set(option) & (listed | common)):
                failures.append(f"{command}: {'/'.join(option)} is in --help but not in the manual page")
        for option in sorted(listed - names):
            failures.append(f"{command}: {option} is in the manual page but not in --help")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
