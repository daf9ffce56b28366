#!/usr/bin/env python3
"""Turns unpacked Debian packages into the labelled page texts that wfilter-train reads.

usage: prepare_pages.py UNPACKED_DIR OUT_DIR

UNPACKED_DIR holds the packages unpacked with dpkg -x (see make-wfilter.sh). Writes
OUT_DIR/class0.txt (ordinary pages) and OUT_DIR/class1.txt (pornography pages): UTF-8 text,
pages separated by a form feed.

Class 1: the pornography phrase lists of the e2guardian content filter. Each line of a list
is one phrase (its <...> parts joined); lines with a negative weight are exceptions the
filter lets pass, and count as ordinary text. Phrases are grouped into pages of
PHRASES_PER_PAGE lines.
Class 0: the e2guardian phrase lists of harmless site categories (news, sport, travel, ...)
in pages like class 1, plus prose: manual pages, the Debian reference (HTML), the GNU coding
standards and a collection of fortunes, in pages of about WORDS_PER_PAGE words.
"""
import gzip
import html
import os
import re
import sys

PHRASES_PER_PAGE = 25
WORDS_PER_PAGE = 600
FORTUNES_PER_PAGE = 30

# e2guardian categories whose phrases are ordinary web vocabulary.
HARMLESS_CATEGORIES = ["goodphrases", "news", "sport", "travel", "games", "music", "webmail",
                       "translation", "forums", "domainsforsale", "peer2peer"]


def read_text(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        pass
    if "russian" in path:
        return data.decode("cp1251", errors="replace")
    return data.decode("latin-1")


PHRASE_PART = re.compile(r"<([^<>]*)>")


def parse_phrase_list(path):
    """Yields (text, weight) per phrase line; weight is None in lists without weights."""
    for line in read_text(path).splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        parts = PHRASE_PART.findall(line)
        if not parts:
            continue
        weight = None
        if re.fullmatch(r"\s*-?\d+\s*", parts[-1]) and len(parts) > 1:
            weight = int(parts[-1])
            parts = parts[:-1]
        text = " ".join(p.strip() for p in parts if p.strip())
        if text:
            yield text, weight


def chunk_lines(lines, size):
    for i in range(0, len(lines), size):
        yield "\n".join(lines[i:i + size])


def chunk_words(text, size):
    words = text.split()
    for i in range(0, len(words), size):
        yield " ".join(words[i:i + size])


GROFF_ESCAPE = re.compile(r"\\(f\[[^\]]*\]|f\(..|f.|\(..|\[[^\]]*\]|\*\(..|\*\[[^\]]*\]|\*.|s[-+]?\d+|.)")


def strip_groff(text):
    out = []
    for line in text.splitlines():
        if line.startswith((".", "'")):
            # Macro lines: keep the words of text-carrying macros (.B, .I, .SH, ...).
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] in (".B", ".I", ".BR", ".IR", ".RB", ".RI", ".BI",
                                                ".IB", ".SH", ".SS", ".TP", ".IP", ".Nm", ".Nd"):
                line = parts[1].replace('"', "")
            else:
                continue
        out.append(GROFF_ESCAPE.sub(" ", line))
    return "\n".join(out)


TAG = re.compile(r"<[^>]*>")
SCRIPT = re.compile(r"<(script|style)\b.*?</\1>", re.S | re.I)


def strip_html(text):
    return html.unescape(TAG.sub(" ", SCRIPT.sub(" ", text)))


def files_under(root):
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            yield os.path.join(dirpath, name)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    class0, class1 = [], []

    lists = os.path.join(src, "etc/e2guardian/lists/phraselists")
    porn, harmless = [], []
    for path in sorted(files_under(lists)):
        rel = os.path.relpath(path, lists).split(os.sep)
        if "japanese" in rel[-1]:
            continue  # neither UTF-8 nor an 8-bit code page
        if "pornography" in rel:
            for text, weight in parse_phrase_list(path):
                (harmless if weight is not None and weight < 0 else porn).append(text)
        elif rel[0] in HARMLESS_CATEGORIES:
            harmless.extend(text for text, _ in parse_phrase_list(path))
    class1.extend(chunk_lines(porn, PHRASES_PER_PAGE))
    class0.extend(chunk_lines(harmless, PHRASES_PER_PAGE))

    for path in files_under(os.path.join(src, "usr/share/man")):
        class0.extend(chunk_words(strip_groff(read_text(path)), WORDS_PER_PAGE))
    for path in files_under(os.path.join(src, "usr/share/debian-reference")):
        if path.endswith(".html"):
            class0.extend(chunk_words(strip_html(read_text(path)), WORDS_PER_PAGE))
    for path in files_under(os.path.join(src, "usr/share/doc/gnu-standards")):
        if path.endswith(".text.gz"):
            class0.extend(chunk_words(read_text(path), WORDS_PER_PAGE))
    for path in files_under(os.path.join(src, "usr/share/games/fortunes")):
        if not path.endswith(".dat") and os.path.isfile(path) and not os.path.islink(path):
            fortunes = [f.strip() for f in re.split(r"^%$", read_text(path), flags=re.M) if f.strip()]
            class0.extend(chunk_lines(fortunes, FORTUNES_PER_PAGE))

    for name, pages in (("class0.txt", class0), ("class1.txt", class1)):
        pages = [p for p in pages if p.strip()]
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write("\f".join(pages))
        print(f"{name}: {len(pages)} pages")


if __name__ == "__main__":
    main()
