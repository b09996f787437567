#!/usr/bin/env python3
"""Checks that every text marked for translation has a finished translation.

    check_translations.py --lupdate LUPDATE [--option OPT]... --ts FILE... \
        -- SOURCE...

Runs lupdate over the sources into a copy of each .ts file, so the file under
version control is left as it is, and fails when the sources mark a text the
file does not have yet, when the file keeps a text no source marks any more,
or when a translation is unfinished, empty or drops a %N of its source.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

PLACEHOLDER = re.compile(r"%L?(\d+)")


def messages(ts_file):
    """(context, source, comment) -> translation element, for every message."""
    found = {}
    root = ElementTree.parse(ts_file).getroot()
    for context in root.iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            key = (name, message.findtext("source", ""),
                   message.findtext("comment", ""))
            found[key] = message
    return found


def forms(message):
    """The translated texts of a message: one, or one per plural form."""
    translation = message.find("translation")
    if translation is None:
        return None, []
    numerus = translation.findall("numerusform")
    if numerus:
        return translation, [form.text or "" for form in numerus]
    return translation, [translation.text or ""]


def problems(ts_file, updated_file):
    committed = messages(ts_file)
    updated = messages(updated_file)
    name = ts_file.name
    for key in sorted(updated.keys() - committed.keys()):
        yield (f"{name}: not translated, and not in the file yet: "
               f"[{key[0]}] {key[1]!r}")
    for key in sorted(committed.keys() - updated.keys()):
        yield (f"{name}: no source marks this text any more: "
               f"[{key[0]}] {key[1]!r}")
    for key in sorted(committed.keys() & updated.keys()):
        translation, texts = forms(committed[key])
        if translation is None or translation.get("type") in (
                "unfinished", "vanished", "obsolete"):
            yield f"{name}: not translated: [{key[0]}] {key[1]!r}"
            continue
        wanted = set(PLACEHOLDER.findall(key[1]))
        for text in texts:
            if not text.strip():
                yield f"{name}: not translated (empty): [{key[0]}] {key[1]!r}"
            elif set(PLACEHOLDER.findall(text)) != wanted:
                yield (f"{name}: the translation of [{key[0]}] {key[1]!r} "
                       f"does not use the same %N: {text!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lupdate", required=True)
    parser.add_argument("--option", action="append", default=[])
    parser.add_argument("--ts", nargs="+", required=True, type=pathlib.Path)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args()

    found = []
    with tempfile.TemporaryDirectory() as work:
        for ts_file in args.ts:
            updated = pathlib.Path(work) / ts_file.name
            shutil.copyfile(ts_file, updated)
            run = subprocess.run(
                [args.lupdate, "-silent", *args.option, *args.sources,
                 "-ts", str(updated)],
                capture_output=True, text=True)
            if run.returncode != 0:
                sys.stderr.write(run.stdout + run.stderr)
                print(f"{ts_file.name}: lupdate failed", file=sys.stderr)
                return 1
            found.extend(problems(ts_file, updated))
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print("Add the texts with `cmake --build build --target "
              "update_translations`, then translate them in Qt Linguist "
              "(linguist-qt6) or in the .ts file.", file=sys.stderr)
        return 1
    print(f"every marked text translated in {len(args.ts)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
