#!/usr/bin/env python3
"""Holds every manual page to the program it describes.

Usage: tests/programs/man_pages_test.py BUILD_DIR

Each program's page is made from its own help text at build time; this
test reads the page as `man` shows it and finds there, in order, every word
of the help, and no option that the help does not have. A deliberately
stale page (an option taken out, one the program never had put in) must
fail the same comparison, so that the comparison itself is known to bite.
"""
import os
import re
import subprocess
import sys
import tempfile

# Each page and the arguments that print what it is made from.
PAGES = [
    ('mivo', ['--help']),
    ('mivoplay', ['--help']),
    ('mivosong', ['help', '--all']),
]
OPTION = re.compile(r'(?<![\w-])--?[A-Za-z][\w-]*')


def rendered(page):
    """The page as man shows it, on one very wide line per paragraph."""
    environment = dict(os.environ, MANWIDTH='10000', LC_ALL='C', MAN_KEEP_FORMATTING='')
    text = subprocess.run(['man', '-l', page], env=environment, capture_output=True, text=True, check=True).stdout
    return re.sub(r'.\x08', '', text)


def comparable_words(text):
    """The words of a text as the page and the help can both give them:
    help2man turns "Usage:" into the SYNOPSIS heading and "Options:" into
    OPTIONS, so case and a heading's colon do not count."""
    return [word.lower().rstrip(':') for word in text.split() if word.lower() != 'usage:']


def problems(help_text, page_text):
    """What the page lacks of the help, or has that the help does not."""
    found = []
    words = comparable_words(page_text)
    position = 0
    for word in comparable_words(help_text):
        try:
            position = words.index(word, position) + 1
        except ValueError:
            found.append(f'the page lacks "{word}" (or has it out of order)')
            break
    help_options = set(OPTION.findall(help_text))
    for option in sorted(set(OPTION.findall(page_text)) - help_options):
        found.append(f'the page has {option}, which the help does not')
    return found


def stale_copy(page, directory):
    """The page with --watch taken out and an option the program lacks put in."""
    with open(page) as text:
        lines = text.read().split('\n')
    kept = []
    skip = False
    for line in lines:
        if line == '.TP':
            skip = False
        if line == '\\fB\\-\\-watch\\fR':
            skip = True
            kept.pop()  # the .TP before it
        if not skip:
            kept.append(line)
    kept.insert(kept.index('.SH OPTIONS') + 1, '.TP\n\\fB\\-\\-shuffle\\fR\nplay the orders in any order')
    stale = os.path.join(directory, 'stale.1')
    with open(stale, 'w') as text:
        text.write('\n'.join(kept))
    return stale


def main():
    build = sys.argv[1]
    failures = 0
    for program, arguments in PAGES:
        help_text = subprocess.run([os.path.join(build, 'bin', program)] + arguments, capture_output=True, text=True,
                                   check=True).stdout
        page = os.path.join(build, 'man', program + '.1')
        for problem in problems(help_text, rendered(page)):
            print(f'FAIL: {page}: {problem}')
            failures += 1

    player_help = subprocess.run([os.path.join(build, 'bin', 'mivoplay'), '--help'], capture_output=True, text=True,
                                 check=True).stdout
    with tempfile.TemporaryDirectory() as scratch:
        stale = stale_copy(os.path.join(build, 'man', 'mivoplay.1'), scratch)
        stale_problems = problems(player_help, rendered(stale))
    expected = ['lacks "--watch"', 'has --shuffle']
    for part in expected:
        if not any(part in problem for problem in stale_problems):
            print(f'FAIL: a stale page of mivoplay passes: nothing says it {part}')
            failures += 1
    if failures == 0:
        print(f'man_pages: {len(PAGES)} pages agree with their programs; a stale page is caught')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
