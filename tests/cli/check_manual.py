"""Checks that man/vtprop.1 and the built tool's --help agree: every subcommand `vtprop
--help` lists has a section of the manual page and the reverse, and every option of every
subcommand's --help is in the manual page's account of that subcommand and the reverse.

The manual page gives a subcommand's options in its section (.SH VTPROP LINK, ...) and in
the sections shared by several subcommands (SYSTEM AND LEVEL OPTIONS), which name the
subcommands they apply to before their first option. Each option is the tag line of a
.TP paragraph; -h and --help, which every subcommand has, are the DESCRIPTION's.

usage: check_manual.py VTPROP MANUAL_PAGE
"""
import re
import subprocess
import sys


def help_text(vtprop, *command):
    return subprocess.run([vtprop, *command, "--help"], capture_output=True, text=True,
                          check=True).stdout


def help_sections(text):
    """The lines of each section ("Options:", "Subcommands:", ...) of a help text."""
    sections = {}
    current = None
    for line in text.splitlines():
        heading = re.match(r"^([A-Z][A-Za-z ]*):\s*$", line)
        if heading:
            current = sections.setdefault(heading.group(1).lower(), [])
        elif current is not None:
            current.append(line)
    return sections


def help_options(text):
    names = set()
    for line in help_sections(text).get("options", []):
        match = re.match(r"^\s+(-[^\s]+)", line)
        if match:
            names.update(match.group(1).split(","))
    return names - {"-h", "--help"}


def help_subcommands(text):
    return {line.split()[0] for line in help_sections(text).get("subcommands", [])
            if line.strip()}


def manual_sections(text):
    """Each .SH section's name and lines."""
    sections = {}
    name = None
    for line in text.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"').replace("\\-", "-")
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def tag_options(tag):
    """The option names in a .TP tag line, its "\\-" read as "-"."""
    tag = tag.replace("\\-", "-")
    return set(re.findall(r"(?<![\w-])(--[a-z0-9]+(?:-[a-z0-9]+)*|-[a-zA-Z])(?![\w-])", tag))


def manual_options(lines):
    names = set()
    for previous, line in zip(lines, lines[1:]):
        if previous.strip() == ".TP":
            names |= tag_options(line)
    return names


def applies_to(lines, subcommands):
    """The subcommands a shared section names before its first option."""
    intro = []
    for line in lines:
        if line.strip() == ".TP":
            break
        intro.extend(re.findall(r"[a-z]+(?:-[a-z]+)*", line.replace("\\-", "-")))
    return subcommands & set(intro)


def main():
    vtprop, manual = sys.argv[1:3]
    with open(manual) as f:
        sections = manual_sections(f.read())
    subcommands = help_subcommands(help_text(vtprop))
    failures = []
    own = {name[len("VTPROP "):].lower(): lines for name, lines in sections.items()
           if name.startswith("VTPROP ")}
    if set(own) != subcommands:
        failures.append("subcommands in --help %s, sections of the manual %s"
                        % (sorted(subcommands), sorted(own)))
    shared = {name: lines for name, lines in sections.items()
              if not name.startswith("VTPROP ") and manual_options(lines)}
    for command in sorted(subcommands & set(own)):
        in_help = help_options(help_text(vtprop, command))
        in_manual = manual_options(own[command])
        for lines in shared.values():
            if command in applies_to(lines, subcommands):
                in_manual |= manual_options(lines)
        for name in sorted(in_help - in_manual):
            failures.append("vtprop %s %s: in --help, not in the manual page" % (command, name))
        for name in sorted(in_manual - in_help):
            failures.append("vtprop %s %s: in the manual page, not in --help" % (command, name))
    if failures:
        sys.exit("\n".join(failures))
    print("%d subcommands: --help and the manual page agree" % len(subcommands))


main()
