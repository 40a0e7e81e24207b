#!/usr/bin/env python3
"""Runs every command that README.md and docs/*.md show, so that the examples cannot rot.

Usage: tests/docs_test.py SOURCE_DIR BUILD_DIR

- A ```console block is a session: each line that begins with "$ " is a
  command, the lines up to the next command are what it prints (standard
  output and standard error, as on a terminal). A line "..." stands for any
  number of lines. Each session runs in one shell, in a fresh folder that
  holds a copy of assets/, with the built programs first on the PATH.
- A ```sh block holds set-up commands of the form "make TARGET  # comment":
  each target must exist in the Makefile (checked with make -n; CI runs
  `make test` itself, and the other targets build what the sessions run).
- Any other fenced block is text, not commands, and is left alone.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r'^```(\w*)\s*$')
MARK = '@@@docs-test-command@@@'
ANY_LINES = '...'
PROGRAM_DIRS = ['bin']


def fenced_blocks(path):
    """(kind, first line number, lines) of every fenced block in a Markdown file."""
    blocks, kind, start, lines = [], None, 0, []
    with open(path) as text:
        for number, line in enumerate(text, 1):
            line = line.rstrip('\n')
            fence = FENCE.match(line)
            if fence and kind is None:
                kind, start, lines = fence.group(1), number + 1, []
            elif line == '```' and kind is not None:
                blocks.append((kind, start, lines))
                kind = None
            elif kind is not None:
                lines.append(line)
    return blocks


def parse_session(lines):
    """[(command, expected lines)] of a console block."""
    steps = []
    for line in lines:
        if line.startswith('$ '):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
    return steps


def matches(expected, actual):
    """Whether the actual lines fit the expected ones, "..." matching any lines."""
    if not expected:
        return not actual
    if expected[0] == ANY_LINES:
        return any(matches(expected[1:], actual[skip:]) for skip in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def run_session(steps, source, build):
    folder = tempfile.mkdtemp(prefix='mivo-docs-')
    try:
        shutil.copytree(os.path.join(source, 'assets'), os.path.join(folder, 'assets'))
        script = ''.join(f'echo "{MARK}"\n{{ {command}\n}} 2>&1\n' for command, _ in steps)
        path = os.pathsep.join([os.path.join(build, d) for d in PROGRAM_DIRS] + [os.environ['PATH']])
        result = subprocess.run(['bash', '-c', script], cwd=folder, capture_output=True, text=True,
                                env=dict(os.environ, PATH=path, LC_ALL='C'), stdin=subprocess.DEVNULL)
        outputs = result.stdout.split(MARK + '\n')[1:]
        outputs += [''] * (len(steps) - len(outputs))
        return [output.splitlines() for output in outputs], result.stderr
    finally:
        shutil.rmtree(folder)


def check_make_targets(lines, source):
    problems = []
    for line in lines:
        command = line.split('#')[0].strip()
        if not command:
            continue
        words = command.split()
        if len(words) != 2 or words[0] != 'make':
            problems.append(f'not a make target: {line}')
        elif subprocess.run(['make', '-n', '-C', source, words[1]], capture_output=True).returncode != 0:
            problems.append(f'make has no target {words[1]}')
    return problems


def main():
    source, build = (os.path.abspath(arg) for arg in sys.argv[1:3])
    documents = [os.path.join(source, 'README.md')]
    documents += sorted(os.path.join(source, 'docs', name) for name in os.listdir(os.path.join(source, 'docs'))
                        if name.endswith('.md'))
    failures = commands = 0
    for document in documents:
        shown = os.path.relpath(document, source)
        for kind, start, lines in fenced_blocks(document):
            if kind == 'sh':
                for problem in check_make_targets(lines, source):
                    print(f'FAIL: {shown}:{start}: {problem}')
                    failures += 1
                commands += len(lines)
            elif kind == 'console':
                steps = parse_session(lines)
                outputs, shell_errors = run_session(steps, source, build)
                for (command, expected), actual in zip(steps, outputs):
                    commands += 1
                    if not matches(expected, actual):
                        failures += 1
                        print(f'FAIL: {shown}:{start}: $ {command}')
                        print('  expected:\n' + ''.join(f'    {line}\n' for line in expected), end='')
                        print('  got:\n' + ''.join(f'    {line}\n' for line in actual), end='')
                if shell_errors:
                    print(f'shell: {shell_errors}')
    print(f'{commands} commands, {failures} failed')
    return 1 if failures or commands == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
