#!/usr/bin/env python3
"""Moves the hot-fix layer's internals into QuillmereMain::AceHotFix::internal.

Usage: scripts/internal_namespace.py [--check]

The game-facing classes keep the namespace the game calls them by; everything else that the
hot-fix layer declares in it moves into its nested `internal` namespace, so that a game sees in
its own namespace only what it may call. A header is internal when it is in hotfix/, declares
things in QuillmereMain::AceHotFix, and is neither a public header (cmake/PublicHeaders.cmake,
QM_PUBLIC_HEADERS) nor one of a game-facing class (KEPT below). Support headers that the public
ones include are internal too; the public headers then name their types as internal::Name.

The script is re-runnable: on a tree that it already changed it changes nothing, and on a newer
tree it moves what was added since. With --check it changes nothing and exits 1 when it would.
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
NAMESPACE = "QuillmereMain::AceHotFix"
OPEN = f"namespace {NAMESPACE} {{"
OPEN_INTERNAL = f"namespace {NAMESPACE}::internal {{"
CLOSE = f"}}  // namespace {NAMESPACE}"
CLOSE_INTERNAL = f"}}  // namespace {NAMESPACE}::internal"
# Headers of classes that the game or its scripts call by name (docs/CODE_STYLE.md).
KEPT = re.compile(r"^hotfix/(ace_[a-z_]*|cfg_app_hot_fix|hot_fix_updater|hot_fix_verifier)\.h$")
SOURCE_FOLDERS = ["engine", "crypto", "strings", "keyed", "catalogue", "sdk", "hotfix",
                  "services", "pack", "launcher", "tools", "examples", "testsupport",
                  "reliability", "bench", "fuzz"]


def public_headers():
    text = (ROOT / "cmake/PublicHeaders.cmake").read_text()
    block = text[text.index("set(QM_PUBLIC_HEADERS"):]
    block = block[: block.index(")") + 1]
    return set(re.findall(r"([a-z0-9_/]+\.h)", block))


def internal_headers():
    public = public_headers()
    found = []
    for path in sorted((ROOT / "hotfix").glob("*.h")):
        rel = path.relative_to(ROOT).as_posix()
        if rel in public or KEPT.match(rel):
            continue
        text = path.read_text()
        if OPEN in text or OPEN_INTERNAL in text:
            found.append(rel)
    return found


DECLARATION = [
    re.compile(r"^(?:template <[^\n]*>\s*)?(?:class|struct|enum class|enum) ([A-Z]\w*)\b(?!;)"),
    re.compile(r"^using ([A-Z]\w*) ="),
    re.compile(r"^(?:inline )?(?:constexpr|const) [^=(]*?\b(k[A-Z]\w*)\b"),
    # A function at namespace scope: a return type, then its name and an opening parenthesis.
    re.compile(r"^(?:template <[^\n]*> )?(?:\[\[\w+\]\] )?(?:inline |static )?"
               r"[\w:<>,\s\*&]*?[\w>&\*]\s+\*?&?([A-Z]\w*)\("),
]


def declared_names(header_text):
    """The names a header declares at the hot-fix namespace's own scope (lines at column 0)."""
    names = set()
    depth = None
    for line in header_text.splitlines():
        if line.startswith(OPEN) or line.startswith(OPEN_INTERNAL):
            depth = 0
            continue
        if depth is None:
            continue
        if line.startswith(CLOSE):
            depth = None
            continue
        if depth == 0 and not line.startswith((" ", "//", "#", "}")):
            for pattern in DECLARATION:
                match = pattern.match(line)
                if match:
                    names.add(match.group(1))
                    break
        depth += line.count("{") - line.count("}")
        depth = max(depth, 0)
    return names


def code_files():
    for folder in SOURCE_FOLDERS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp") and "build" not in path.parts:
                yield path


def split_comment(line):
    """The code of a line and its trailing comment (strings with // are not looked for)."""
    at = line.find("//")
    return (line, "") if at < 0 else (line[:at], line[at:])


def qualify(code, names):
    """Unqualified uses of `names` become internal::name."""
    if not names:
        return code
    pattern = re.compile(r"(?<![\w:])(" + "|".join(sorted(names)) + r")\b")
    # Text in quotes stays as it is.
    parts = re.split(r'("(?:[^"\\]|\\.)*")', code)
    for i in range(0, len(parts), 2):
        parts[i] = pattern.sub(r"internal::\1", parts[i])
    return "".join(parts)


def rewrite_internal(text, names):
    """An internal header or source: its hot-fix namespace becomes the internal one. Forward
    declarations of the game-facing classes stay in the namespace those classes live in. A file
    that holds the internal namespace already was moved by an earlier run and stays as it is."""
    if OPEN_INTERNAL in text:
        return text
    text = text.replace(OPEN + "\n", OPEN_INTERNAL + "\n").replace(CLOSE + "\n",
                                                                    CLOSE_INTERNAL + "\n")
    out, outer, inside = [], [], False
    for line in text.splitlines(keepends=True):
        if line.startswith(OPEN_INTERNAL):
            inside = True
        elif line.startswith(CLOSE_INTERNAL):
            inside = False
        forward = re.match(r"^(?:class|struct) (\w+);\s*$", line)
        if inside and forward and forward.group(1) not in names:
            outer.append(line)
            continue
        out.append(line)
    text = "".join(out)
    if outer:
        block = OPEN + "\n" + "".join(outer) + CLOSE + "\n\n"
        text = text.replace(OPEN_INTERNAL + "\n", block + OPEN_INTERNAL + "\n", 1)
    return text


def join_overloads(text, overloads):
    joined = [n for n in sorted(overloads) if re.search(r"[\w>&\*]\s+\*?" + n + r"\(", text)
              and f"using internal::{n};" not in text]
    if not joined:
        return text
    block = (OPEN + "\n// Overloads of game-facing names, found where the others are.\n" +
             "".join(f"using internal::{n};\n" for n in joined) + CLOSE + "\n")
    return text.rstrip("\n") + "\n\n" + block


def rewrite_other(path, text, names, is_header):
    # The namespace as the file spells it: AceHotFix:: or an alias of its own.
    spellings = ["AceHotFix"] + re.findall(
        r"^\s*namespace (\w+) = (?:::)?" + re.escape(NAMESPACE) + r";", text, re.M)
    qualified = re.compile(r"\b(" + "|".join(spellings) + r")::(" + "|".join(sorted(names)) +
                           r")\b")
    uses_unqualified = re.compile(r"(?<![\w:])(" + "|".join(sorted(names)) + r")\b")
    out = []
    inside = False
    changed_unqualified = False
    for line in text.splitlines(keepends=True):
        code, comment = split_comment(line)
        code = qualified.sub(r"\1::internal::\2", code)
        if line.startswith(OPEN):
            inside = True
        elif line.startswith(CLOSE):
            inside = False
        elif inside and is_header and not line.lstrip().startswith("//"):
            forward = re.match(r"^(class|struct) (\w+);\s*$", code)
            if forward and forward.group(2) in names:
                out.append(f"namespace internal {{\n{forward.group(1)} {forward.group(2)};\n"
                           f"}}  // namespace internal\n")
                continue
            code = qualify(code, names)
        elif inside and not is_header and uses_unqualified.search(code):
            changed_unqualified = True
        out.append(code + comment if comment or code.endswith("\n") else code)
    result = "".join(out)
    # A source inside the hot-fix namespace sees the internals as before, through one directive.
    directive = "using namespace internal;\n"
    if changed_unqualified and directive not in result:
        result = result.replace(OPEN + "\n", OPEN + "\n\n" + directive, 1)
    # A test or tool that opens the namespace with a using-directive opens the internals too.
    outer = f"using namespace {NAMESPACE};\n"
    inner = f"using namespace {NAMESPACE}::internal;\n"
    if outer in result and inner not in result and uses_unqualified.search(result):
        result = result.replace(outer, outer + inner, 1)
    return result


def main():
    check = "--check" in sys.argv[1:]
    headers = internal_headers()
    stems = {pathlib.Path(h).with_suffix("").as_posix() for h in headers}
    names = set()
    for header in headers:
        names |= declared_names((ROOT / header).read_text())
    # A name that a kept header declares as well (an overload such as ToString) is left alone
    # where it is used, and the internal overloads join the others by a using-declaration.
    overloads = set()
    for path in (ROOT / "hotfix").glob("*.h"):
        if path.relative_to(ROOT).as_posix() not in headers:
            text = path.read_text()
            overloads |= {n for n in names if re.search(r"[\w>&\*]\s+\*?" + n + r"\(", text)}
    names -= overloads
    changed = []
    for path in code_files():
        rel = path.relative_to(ROOT).as_posix()
        text = path.read_text()
        stem = re.sub(r"(_test)?\.(h|cpp)$", "", rel)
        if stem in stems and not rel.endswith("_test.cpp"):
            new = rewrite_internal(text, names)
            if rel.endswith(".h"):
                new = join_overloads(new, overloads)
        else:
            new = rewrite_other(path, text, names, rel.endswith(".h"))
        if new != text:
            changed.append(rel)
            if not check:
                path.write_text(new)
    if changed and not check:
        subprocess.run(["clang-format", "-i", *changed], cwd=ROOT, check=True)
    print(f"internal headers: {len(headers)}; names: {len(names)}; files changed: {len(changed)}")
    for rel in changed:
        try:
            print("  " + rel)
        except BrokenPipeError:
            break
    return 1 if check and changed else 0


if __name__ == "__main__":
    sys.exit(main())
