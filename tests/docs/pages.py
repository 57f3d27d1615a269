#!/usr/bin/env python3
"""The manual pages and the README in step with the programs.

Usage:
  pages.py messages SOURCE_DIR PAGE_DIR
  pages.py examples SOURCE_DIR PAGE_DIR BIN_DIR...

messages: every message text that dyrex, dyrexkit and dyrexctl can print appears in
the DIAGNOSTICS section of the program's manual page. The texts are the
string literals given as the format to printf, fprintf, vprintf, puts and
fputs, and to the programs' own output helpers (HELPERS), in the sources
each program is built from (PROGRAMS); adjacent literals are joined, each
literal of a conditional counts on its own, and a printf conversion stands
for any text. The page is rendered to plain text by groff and its
whitespace folded; the message's literal pieces must appear there in
order. Texts built in buffers with snprintf (the -x trace, the reasons put
into a message) are not collected. Output that is not a diagnostic is named
in NOT_DIAGNOSTICS with the reason, and a message documented in another
section of its page in ELSEWHERE, so that a new message is either
documented or consciously classified. Every option of the usage is checked
against OPTIONS by the install test InstallPrefix.

examples: every command line of the README's code blocks and of the pages'
EXAMPLES runs, in a scratch folder that holds the files it names, and ends
with status 0. The commands of one block run in order in one scratch
folder; an image that a command builds is removed from it first. dyrex
itself runs on a pseudo-terminal, which every DYREX_COMn and /dev/ttyUSB0
name: once its drive table shows each named image and it asks for a key, a
key must stop it with status 0; a --control port is replaced by a free one,
so that an example never meets a server that runs on the machine. NOT_RUN
names the commands that are not run, with the reason.

Failures name the message or command, where it comes from and what to do;
the exit status is 0 when everything holds, 1 otherwise.
"""

import os
import pty
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The sources of each program, as it is linked, relative to the source tree.
PROGRAMS = {
    "dyrex": ["server", "server/port/posix.cpp", "image", "folder", "cpm", "platform", "box"],
    "dyrexkit": ["utility", "volume", "image", "cpm", "platform"],
    "dyrexctl": ["ctl"],
}
# Sources of those folders that the program is not built from.
NOT_LINKED = {"server/port/scripted.cpp", "platform/files_win32.cpp", "platform/hold_win32.cpp",
              "platform/lock_win32.cpp"}

# Output routines: name -> (index of the format argument, text printed before it).
STANDARD_HELPERS = {"printf": (0, ""), "vprintf": (0, ""), "puts": (0, ""), "fprintf": (1, ""),
                    "fputs": (0, "")}
# The programs' own output helpers, by the folder that defines them.
HELPERS = {
    "server": {"say": (0, "")},           # command.cpp: a -v line
    "folder": {"say": (1, "Drive %c: ")},  # files.cpp: a line about a folder drive
    "utility": {"say": (1, ""), "fail": (0, "")},  # an outcome's message, as the library's
    "volume": {"say": (1, ""), "fail": (0, "")},  # outcome.cpp: a message of an operation
    # commands.cpp: a failure on standard error, a sentence joined from pieces
    # (the pieces between the texts count as one word each)
    "ctl": {"say_error": (0, "", "joined")},
}

# Output that is not a diagnostic: its format text (as the source writes it,
# without the line end) -> why it is not in DIAGNOSTICS.
NOT_DIAGNOSTICS = {
    # dyrex
    "Usage: %s [-h] [-p port] [-r #] [-s] [-u #] [-v] [disk files...]": "usage text",
    "Epson Dyrex. Version %s.": "usage text",
    "%s version %s.": "--version, in OPTIONS",
    "Attempting to access disk file(s)": "-v start-up step",
    "Set of default disk files:": "-v start-up step",
    "Set of available disk files:": "heading of the drive table",
    "Disk files of the library:": "-v start-up step, heading of the drive table",
    "Virtual disk %c: Not present.": "drive table",
    "Virtual disk %c: %s %s, %s, unit %s%s.": "drive table",
    "Attempting to open serial port named %s.": "-v start-up step",
    "Starting Dyrex on %s.": "banner",
    "Version %s.": "banner",
    "Debug level is %d, logfile %s.": "banner with -x",
    "Press digits for a menu, any other key to quit.": "banner with -x",
    "Press any key to quit.%c": "banner",
    "%s shut down.": "banner at the end",
    "Good data read at %c: track %d sector %d.": "-v progress line",
    "Good data write at %c: track %d sector %d.": "-v progress line",
    "Good write history for %c:.": "-v progress line",
    "FDC Reset message received.": "-v progress line",
    "FDC Change message received.": "-v progress line",
    "Drive %c:": "the start of each line about a folder drive (say, folder/files.cpp)",
    # dyrexctl: what a command that went through prints on standard output
    "%c: is empty.": "output of mount and eject",
    "%c: serves %s (%s, %s).": "output of mount and protect",
    "%c: waits for CTRL-C on the PX-8: writes are refused until the PX-8 has read the new disk's "
    "directory.": "output of mount, explained under COMMANDS",
    "%s waits for CTRL-C on the PX-8: its disk changed, so writes are refused until the PX-8 has "
    "read the new disk's directory.": "output of status, explained under COMMANDS",
    "%llu exchanges with the PX-8, %llu commands run.": "output of status",
    "Made %s, a blank %s image of %llu bytes with an empty CP/M volume.": "output of new",
    "Got %s (%zu bytes).": "output of get",
    "Put %s into %s as %d:%s (%llu bytes).": "output of put",
    "Erased %s from %s.": "output of erase",
    "Uploaded %s as %s (%s, %llu bytes).": "output of upload",
    "Downloaded %s into %s (%zu bytes).": "output of download",
    "Renamed %s to %s.": "output of rename",
    "Deleted %s.": "output of delete",
    "commands:": "heading of -h",
    "The library is empty.": "output of library",
    "%s is damaged: %s": "output of library: an entry that is no disk, as dyrex says why",
    "No files.": "output of ls",
    "%zu file%s, %llu bytes free of %llu.": "output of ls",
    "Drive %s serves it.": "output of ls",
    "(%llu more event%s folded)": "output of events",
    # dyrexkit
    "Usage: %s -b|c|d|e|h|r|u #|v|w disk [file].": "usage text",
    "Epson Dyrex utility. Version %s.": "usage text",
    "Building CP/M filesystem in file %s.": "progress line",
    "Checking the CP/M directory in filesystem %s.": "progress line of -c",
    "Checks complete.": "summary of -c, in OPERATIONS",
    "No duplicate extents.": "summary of -c, in OPERATIONS",
    "No user areas over 15.": "summary of -c, in OPERATIONS",
    "No bad characters in filenames.": "summary of -c, in OPERATIONS",
    "No blocks multiply allocated within extents.": "summary of -c, in OPERATIONS",
    "No blocks multiply allocated between extents.": "summary of -c, in OPERATIONS",
    "Invalid character %c, 0x%x, %u in file %s extent %u.": "finding of -c, in OPERATIONS",
    "File %s has duplicate extent %u.": "finding of -c, in OPERATIONS",
    "User area %u in file %s extent %u.": "finding of -c, in OPERATIONS",
    "Block 0x%x out of range in file %s extent %u.": "finding of -c, in OPERATIONS",
    "Block 0x%x multiply allocated in file %s extent %u.": "finding of -c, in OPERATIONS",
    "Displaying the CP/M directory in filesystem %s.": "heading of the listing",
    "%-12s Usr %3d Ext %2d Flgs %c%c%c Recs %4ld Size %ld.": "listing line, in OPERATIONS",
    "%d %s, %ld KB used, %ld KB free, %d of %d directory entries free.":
        "totals of the listing, in OPERATIONS",
    "D88 image, disk name \"%s\", write protection %s.": "last line of -d -v, in OPERATIONS",
    "Record count %d in file %s extent %u is larger than the %d records its %d blocks hold.":
        "finding of -c, in OPERATIONS",
    "File %s has extent %u, but the extents before it are missing.": "finding of -c, in OPERATIONS",
    "Renaming the CP/M file %s to %s in filesystem %s.":
        "progress line of the volume library's rename, which dyrexkit has no option for",
    "Renamed CP/M file %s to %s.":
        "progress line of the volume library's rename, which dyrexkit has no option for",
    "Set the attributes of CP/M file %s to %c%c%c.":
        "progress line of the volume library's attributes, which dyrexkit has no option for",
    "Reading the CP/M file %s from filesystem %s.": "progress line",
    "Copied CP/M file %s to output file %s.": "progress line",
    "Writing the CP/M file %s to filesystem %s.": "progress line",
    "Copied input file %s to CP/M file %s.": "progress line",
    "Deleting the CP/M file %s from filesystem %s.": "progress line",
    "CP/M file %s deleted from user area %d.": "progress line",
    "Converting %s to the %s image %s.": "progress line",
    "Read: disk block %d.": "debug line of -x 9",
    "Write: disk block %d.": "debug line of -x 9",
    "Read: disk extent %u.": "debug line of -x 6",
    "Write: disk extent %u.": "debug line of -x 6",
    "Command %s.": "the last line of every run, in DESCRIPTION",
}

# Messages documented in another section of their page: format -> section.
ELSEWHERE = {
    "Warning: track %d (cylinder %d, head %d) is missing from %s; its records are 0xE5 in %s.":
        "D88 IMAGES",
    "Warning: sector%s %s of track %d (cylinder %d, head %d) %s missing from %s; %s records are "
    "0xE5 in %s.": "D88 IMAGES",
    "Warning: %s holds %ld bytes, less than a full disk; records %d to %d are 0xE5 in %s.":
        "D88 IMAGES",
    "Warning: %s holds %ld bytes; the %ld bytes beyond a full disk are left out of %s.":
        "D88 IMAGES",
    "The disk file is %s.": "D88 IMAGES",
    "Note: the D88 disk name %s of %s is not kept in the flat image %s; give --disk-name %s to "
    "--to-d88 to give it back.": "D88 IMAGES",
    "Port %s, %u bits/s, 8N1.": "SERIAL PORT",
    "Port %s is %s, %u bits/s, 8N1.": "SERIAL PORT",
    "Port %s is in low-latency mode.": "SERIAL PORT",
    "Port %s has no low-latency mode (%s).": "SERIAL PORT",
    "%s(the last line repeated %ld times)": "LINE PROBLEMS",
}

# Commands of the examples that are not run: pattern (from the start of the
# command) -> why.
NOT_RUN = {
    r"bash scripts/": "the project's own build, test and benchmark commands, which CI runs",
    r"sudo ": "changes the machine: system files, users and services",
    r"systemctl ": "the service of the installed Debian package",
    r"journalctl ": "the journal of the installed Debian package's service",
    r"px8sim .* soak$": "a soak run, about a minute by design; tests/soak runs px8sim soak",
    r"dyrexctl ": "a command to a dyrex that serves meanwhile; tests/ctl and tests/api run the client "
                 "and the API against one",
}

# A printf conversion; "%%" is a plain percent sign.
CONVERSION = re.compile(r"%(?:[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:hh|h|ll|l|z|j|t|L)?[diouxXcsfeEgGp])")
WILDCARD = ".{0,200}?"

failures = []


def fail(text):
    failures.append(text)
    print("FAILED: " + text, file=sys.stderr)


def finish(summary):
    if failures:
        print(f"{len(failures)} problem(s); see the FAILED lines above.", file=sys.stderr)
        sys.exit(1)
    print(summary)
    sys.exit(0)


# ---------------------------------------------------------------- sources

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<number>\.?\d(?:[\w.']|[eEpP][-+])*)
  | (?P<char>'(?:\\.|[^'\\\n])+')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct>[()\[\]{},;])
  | (?P<other>\S)
""", re.S | re.X)

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def decode(literal):
    body = literal[literal.index('"') + 1:-1]
    return re.sub(r"\\(x[0-9a-fA-F]+|[0-7]{1,3}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                  else chr(int(m.group(1), 8)) if m.group(1)[0].isdigit()
                  else ESCAPES.get(m.group(1), m.group(1)), body)


def tokens(text):
    line, at = 1, 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", at, m.start())
        at = m.start()
        if m.lastgroup != "comment":
            yield m.lastgroup, m.group(), line


def calls(path, helpers):
    """Yields (line, format text) for every literal format given to a helper."""
    with open(path, encoding="utf-8") as f:
        toks = list(tokens(f.read()))
    for i, (kind, text, line) in enumerate(toks):
        if kind != "ident" or text not in helpers or i + 1 >= len(toks) or toks[i + 1][1] != "(":
            continue
        index, prefix, *mode = helpers[text]
        depth, args, arg = 0, [], []
        for tok in toks[i + 2:]:
            if tok[0] == "punct" and tok[1] in "([{":
                depth += 1
            elif tok[0] == "punct" and tok[1] in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif tok[0] == "punct" and tok[1] == "," and depth == 0:
                args.append(arg)
                arg = []
                continue
            arg.append(tok)
        args.append(arg)
        if index >= len(args):
            continue
        run = []
        if mode == ["joined"]:
            pieces = [decode(tok[1]) if tok[0] == "string" else None for tok in args[index]]
            joined = "".join("%s" if p is None else p for i, p in enumerate(pieces)
                             if p is not None or i == 0 or pieces[i - 1] is not None)
            if any(p is not None for p in pieces):
                yield line, prefix + joined
            continue
        for tok in args[index] + [("end", "", 0)]:
            if tok[0] == "string":
                run.append(decode(tok[1]))
            elif run:
                yield line, prefix + "".join(run)
                run = []


def source_files(root, parts):
    for part in parts:
        path = os.path.join(root, part)
        found = [path] if os.path.isfile(path) else sorted(
            os.path.join(path, n) for n in os.listdir(path) if n.endswith(".cpp"))
        for file in found:
            if os.path.relpath(file, root) not in NOT_LINKED:
                yield file


def messages_of(root, program):
    """(format as written, without its line ends, file:line) of the program's messages."""
    found = {}
    for file in source_files(root, PROGRAMS[program]):
        folder = os.path.relpath(file, root).split("/")[0]
        helpers = dict(STANDARD_HELPERS, **HELPERS.get(folder, {}))
        for line, text in calls(file, helpers):
            text = text.strip(" \n")
            # Pieces of a line such as " %s" or ".\n" hold no words of their own.
            if re.search("[A-Za-z]", CONVERSION.sub("", text.replace("%%", ""))):
                found.setdefault(text, f"{os.path.relpath(file, root)}:{line}")
    return found


# ---------------------------------------------------------------- pages

def render(page):
    """The page as plain text, one line per paragraph, without hyphenation."""
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=3000n", "-rHY=0", page],
                          capture_output=True, text=True, check=True).stdout


def sections(page):
    """Section name -> its text with whitespace folded."""
    found, name = {}, None
    for line in render(page).splitlines():
        if re.match(r"^[A-Z][A-Z0-9 /-]+$", line):
            name = line.strip()
            found[name] = ""
        elif name is not None:
            found[name] += " " + line
    return {k: " ".join(v.split()) for k, v in found.items()}


def pattern_of(message):
    """A search pattern for the message: its literal pieces in order, any text between."""
    pieces = CONVERSION.split(message.replace("%%", "\0"))
    literal = [re.escape(" ".join(p.split())).replace("\\ ", "\\s+").replace("\0", "%") for p in pieces]
    return re.compile(WILDCARD.join(literal))


def check_messages(root, page_dir):
    classified = set(NOT_DIAGNOSTICS) | set(ELSEWHERE)
    seen = set()
    count = 0
    for program in PROGRAMS:
        page = os.path.join(page_dir, program + ".1")
        text = sections(page)
        messages = messages_of(root, program)
        if not messages:
            fail(f"{program}: found no messages in its sources {PROGRAMS[program]}.")
        for message, where in messages.items():
            seen.add(message)
            count += 1
            if message in NOT_DIAGNOSTICS:
                continue
            section = ELSEWHERE.get(message, "DIAGNOSTICS")
            if section not in text:
                fail(f"{program}: the page {program}.1 has no section {section}.")
                continue
            if not pattern_of(message).search(text[section]):
                fail(f'{program}: the message "{message}" ({where}) is not in the {section} section '
                     f"of docs/{program}.1.in. Document it there, or name it with a reason in "
                     f"NOT_DIAGNOSTICS of tests/docs/pages.py if it is not a diagnostic.")
    for stale in sorted(classified - seen):
        fail(f'tests/docs/pages.py names "{stale}", which no program prints any more: '
             "remove it from NOT_DIAGNOSTICS or ELSEWHERE.")
    finish(f"{count} message texts of dyrex, dyrexkit and dyrexctl checked against their pages.")


# ---------------------------------------------------------------- examples

def readme_blocks(path):
    """The README's indented code blocks, each a list of command lines."""
    blocks, block, indent = [], [], None
    previous_blank = True
    with open(path, encoding="utf-8") as f:
        for raw in f.read().splitlines():
            line = raw.rstrip()
            lead = len(line) - len(line.lstrip(" "))
            if block and line and lead >= indent:
                block.append(line.strip())
            elif not block and line and previous_blank and lead >= 4 and lead % 4 in (0, 3) \
                    and not line.lstrip().startswith(("-", "|", "*")) and not re.match(r"\d+\.", line.lstrip()):
                indent = lead
                block = [line.strip()]
            elif block and line:
                blocks.append(block)
                block = []
            previous_blank = not line
        if block:
            blocks.append(block)
    return blocks


# A command in the README's running text, in backquotes, that a reader of
# the guide types: a program of the project and at least one argument.
INLINE_COMMAND = re.compile(r"`((?:DYREX_COM\d=\S+ )?(?:dyrex|dyrexkit|px8sim) [^`]+)`")


def readme_inline(path):
    """The commands of the README's running text, each a block of its own."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Folded lines of a paragraph are one line here; code blocks are read above.
    # A mention of options alone ("`dyrexkit -w` copies ...") is no command.
    commands = [m.group(1) for m in INLINE_COMMAND.finditer(re.sub(r"\n(?! {4})", " ", text))]
    return [[c] for c in commands if any(not w.startswith("-") for w in c.split()[1:])
            or re.search(r" (-h|--help|--version)$", c)]


def page_blocks(path):
    """The .EX blocks of a page's EXAMPLES section, each a list of command lines."""
    blocks, block, examples = [], None, False
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith(".SH"):
                examples = line.strip() == ".SH EXAMPLES"
            elif examples and line == ".EX":
                block = []
            elif examples and line == ".EE" and block is not None:
                blocks.append(block)
                block = None
            elif block is not None:
                text = line.replace(r"\-", "-").replace(r"\(aq", "'").replace(r"\&", "")
                block.append(text.replace(r"\e", "\\"))
    return blocks


def strip_comment(command):
    return re.sub(r"\s+#\s.*$", "", command).strip()


def make_fixture(scratch, kit, commands):
    """Files that the examples name: images with files on them, host files, a folder."""
    def run(*args):
        subprocess.run([kit, *args], cwd=scratch, check=True, capture_output=True)

    for name, text in {"notes.txt": "notes\n", "letter.txt": "dear\n", "prog.com": "\xc3\x00"}.items():
        with open(os.path.join(scratch, name), "w", encoding="latin-1") as f:
            f.write(text)
    run("-b", "disk.img")
    # On the image: the files that the examples copy out or erase; the
    # host's files that they copy in are not there yet.
    os.mkdir(os.path.join(scratch, "in"))
    for name in ["report.txt", "old.txt", "notes.bak"]:
        with open(os.path.join(scratch, "in", name), "w") as f:
            f.write(name + "\n")
    run("-w", "disk.img", "in/report.txt", "in/old.txt", "in/notes.bak")
    run("-u", "1", "-w", "disk.img", "in/report.txt")
    shutil.rmtree(os.path.join(scratch, "in"))
    for image in ["d.img", "e.img", "work.img", "sys.img", "games.img", "spare.img", "f.img", "g.img", "a.img", "b.img",
                  "PX8DSK.000"]:
        shutil.copy(os.path.join(scratch, "disk.img"), os.path.join(scratch, image))
    run("--to-d88", "games.d88", "disk.img")
    os.mkdir(os.path.join(scratch, "px8"))
    shutil.copy(os.path.join(scratch, "notes.txt"), os.path.join(scratch, "px8"))
    os.mkdir(os.path.join(scratch, "back"))
    # A host file that a command of the block names, such as report.txt.
    for word in " ".join(commands).split():
        if re.fullmatch(r"[a-z][\w-]*\.(txt|com)", word) and not os.path.exists(os.path.join(scratch, word)):
            with open(os.path.join(scratch, word), "w") as f:
                f.write(word + "\n")


def built_output(command):
    """The file that a command builds and that must not exist before it."""
    words = command.split()
    if words and words[0] == "dyrexkit":
        for i, word in enumerate(words):
            if word in ("--to-flat", "--to-d88") and i + 1 < len(words):
                return words[i + 1]
        if "-b" in words:
            return words[-1]
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_dyrex(command, scratch, env):
    """Runs a dyrex command line with its port on a pseudo-terminal; an error text or None."""
    master, slave = pty.openpty()
    tty = os.ttyname(slave)
    env = dict(env, **{f"DYREX_COM{n}": tty for n in range(1, 5)})
    line = re.sub(r"DYREX_COM\d=\S+\s+", "", command).replace("/dev/ttyUSB0", tty)
    line = re.sub(r"(--control[ =])(?:(\S+):)?\d+", lambda m: "%s%s%d" % (
        m.group(1), m.group(2) + ":" if m.group(2) else "", free_port()), line)
    proc = subprocess.Popen(["bash", "-c", line], cwd=scratch, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output, deadline = b"", time.monotonic() + 10
    try:
        while b"key to quit." not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout, master], [], [], 0.2)
            if master in ready:
                os.read(master, 4096)
            if proc.stdout in ready:
                data = os.read(proc.stdout.fileno(), 4096)
                if not data:
                    break
                output += data
        if b"key to quit." not in output:
            return "it did not ask for a key within 10 s: " + output.decode(errors="replace")
        text = output.decode(errors="replace")
        words, named = line.split()[1:], []
        while words:
            word = words.pop(0)
            if word in ("-l", "-p", "-r", "-u", "-x", "--library", "--control") and words:
                words.pop(0)
            elif not word.startswith("-"):
                named.append(word)
        served = re.findall(r"Virtual disk \w: (?:file|folder) (\S+),", text)
        missing = [w for w in named if os.path.basename(os.path.expanduser(w)) not in
                   [os.path.basename(s) for s in served] and os.path.exists(
                       os.path.join(scratch, os.path.expanduser(w)))]
        if missing:
            return f"its drive table does not serve {' '.join(missing)}: {text}"
        proc.stdin.write(b"q")
        proc.stdin.flush()
        rest, _ = proc.communicate(timeout=10)
        if proc.returncode != 0:
            return f"a key stopped it with status {proc.returncode}: {text}{rest.decode(errors='replace')}"
        return None
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return "a key did not stop it within 10 s"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        os.close(master)
        os.close(slave)


def check_examples(root, page_dir, bin_dirs):
    kit = shutil.which("dyrexkit", path=os.pathsep.join(bin_dirs))
    if kit is None:
        print("SKIPPED: dyrexkit is not built.", file=sys.stderr)
        sys.exit(77)
    sources = [("README.md", readme_blocks(os.path.join(root, "README.md"))),
               ("README.md's text", readme_inline(os.path.join(root, "README.md")))]
    for program in ("dyrex", "dyrexkit", "px8sim"):
        sources.append((f"docs/{program}.1.in", page_blocks(os.path.join(root, "docs", program + ".1.in"))))
    used, ran, left = set(), 0, 0
    for origin, blocks in sources:
        for block in blocks:
            joined = []
            for line in block:  # a line that ends with a backslash goes on in the next
                if joined and joined[-1].endswith("\\"):
                    joined[-1] = joined[-1][:-1] + " " + line.strip()
                else:
                    joined.append(line)
            commands = [strip_comment(c) for c in joined if strip_comment(c)]
            with tempfile.TemporaryDirectory(prefix="dyrex-examples.") as scratch:
                env = dict(os.environ, HOME=scratch, PATH=os.pathsep.join(bin_dirs + [os.environ["PATH"]]))
                env.pop("CPMTOOLSFMT", None)
                make_fixture(scratch, kit, commands)
                shutil.copy(os.path.join(root, "docs", "diskdefs"), scratch)
                for command in commands:
                    reason = next((p for p in NOT_RUN if re.match(p, command)), None)
                    if reason is not None:
                        used.add(reason)
                        left += 1
                        continue
                    first = re.sub(r"^(\w+=\S+\s+)*", "", command).split()[0]
                    if shutil.which(first, path=env["PATH"]) is None:
                        fail(f'{origin}: "{command}": {first} is not installed or built.')
                        continue
                    output = built_output(command)
                    if output is not None and os.path.exists(os.path.join(scratch, output)):
                        os.remove(os.path.join(scratch, output))
                    ran += 1
                    started = time.monotonic()
                    if first == "dyrex" and not re.search(r" (-h|--help|--version)$", command):
                        error = run_dyrex(command, scratch, env)
                    else:
                        try:
                            done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                                                  stdin=subprocess.DEVNULL, capture_output=True,
                                                  text=True, timeout=60)
                            error = None if done.returncode == 0 else \
                                f"status {done.returncode}: {done.stdout}{done.stderr}"
                        except subprocess.TimeoutExpired:
                            error = "it did not end within 60 s"
                    print(f"-- {time.monotonic() - started:5.2f} s  {origin}: {command}")
                    if error is not None:
                        fail(f'{origin}: the example "{command}" fails: {error.strip()}')
    for stale in sorted(set(NOT_RUN) - used):
        fail(f'tests/docs/pages.py leaves "{stale}" unrun, but no example starts so: '
             "remove it from NOT_RUN.")
    finish(f"{ran} example command lines ran; {left} are not run (NOT_RUN).")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("messages", "examples"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if shutil.which("groff") is None:
        print("SKIPPED: groff is not installed (Debian package groff-base).", file=sys.stderr)
        sys.exit(77)
    if sys.argv[1] == "messages":
        check_messages(sys.argv[2], sys.argv[3])
    else:
        check_examples(sys.argv[2], sys.argv[3], [os.path.abspath(d) for d in sys.argv[4:]])


if __name__ == "__main__":
    main()
