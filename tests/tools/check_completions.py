#!/usr/bin/env python3
"""The bash completion of each program, sourced in a real bash with
bash-completion loaded: for a command line typed so far, the words offered.

Usage: check_completions.py SOURCE_DIR
"""
import subprocess
import sys

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# (completion file under packaging/, its function, the line typed so far, the
# words expected, in any order). A line ending in a blank completes a new,
# empty word.
CASES = [
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client ",
     "summary done experiment measurements table get put pass ping"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client p", "put pass ping"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --f", "--format --format="),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --format ", "table tsv csv json"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --format=", "table tsv csv json"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --format=c", "csv"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --format=json d", "done"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client --port 51010 --timeout 5 su",
     "summary"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client ping --", "--quiet --verbose --help"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client measurements XP0001 --",
     "--passphrase-file --help"),
    ("gravix-client.bash-completion", "_gravix_client", "gravix-client summary XP", ""),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv ",
     "--install --uninstall --silent --help --version"),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv --u", "--uninstall"),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv --install ", "--silent"),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv /SILENT ", "--install --uninstall"),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv --silent --uninstall ", ""),
    ("gravixsrv.bash-completion", "_gravixsrv", "gravixsrv --help ", ""),
    ("gravix-labdb.bash-completion", "_gravix_labdb", "gravix-labdb ",
     "create encrypt decrypt --help --version"),
    ("gravix-labdb.bash-completion", "_gravix_labdb", "gravix-labdb de", "decrypt"),
    ("gravix-labdb.bash-completion", "_gravix_labdb", "gravix-labdb create lab --e",
     "--experiments --empty-lan"),
    ("gravix-labdb.bash-completion", "_gravix_labdb", "gravix-labdb create lab --port ", ""),
    ("gravix-labdb.bash-completion", "_gravix_labdb", "gravix-labdb encrypt --", "--passphrase --help"),
    ("gravixctl.bash-completion", "_gravixctl", "gravixctl s", "show set status start stop"),
    ("gravixctl.bash-completion", "_gravixctl", "gravixctl set ", "port debug password"),
    ("gravixctl.bash-completion", "_gravixctl", "gravixctl set debug ", "on off"),
    ("gravixctl.bash-completion", "_gravixctl", "gravixctl show ", "--json"),
]

# Sources bash-completion and the file, sets the variables bash sets for a
# completion and calls the function as bash would; prints COMPREPLY.
PROGRAM = (
    'source "$1"; source "$2"; function=$3; COMP_LINE=$4; COMP_POINT=${#COMP_LINE}; shift 4; '
    'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
    '"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
    'printf "%s\\n" "${COMPREPLY[@]}"')


def words_of(line):
    """The words bash hands a completion for `line`: split at blanks, and at
    "=" (one of its word breaks), which stands as a word of its own."""
    words = []
    for blank_word in line.split(" "):
        if blank_word == "":
            continue
        parts = blank_word.split("=")
        for k, part in enumerate(parts):
            if k > 0:
                words.append("=")
            if part:
                words.append(part)
    if line.endswith(" "):
        words.append("")
    return words


def main():
    packaging = sys.argv[1] + "/packaging/"
    failures = 0
    for file, function, line, expected in CASES:
        run = subprocess.run(
            ["bash", "-c", PROGRAM, "bash", BASH_COMPLETION, packaging + file, function, line]
            + words_of(line),
            capture_output=True, text=True, check=False)
        got = sorted(run.stdout.split())
        if run.returncode != 0 or run.stderr or got != sorted(expected.split()):
            failures += 1
            print("FAIL %r: expected %s, got %s (status %d) %s"
                  % (line, sorted(expected.split()), got, run.returncode, run.stderr.strip()))
    print("%d of %d completions right" % (len(CASES) - failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
