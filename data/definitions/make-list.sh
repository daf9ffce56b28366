#!/usr/bin/env bash
# Regenerates system-files.txt: the Windows system files that Debian's Wine packages install
# into a 64-bit prefix, in the token form of definition paths (%SYSDIR%\kernel32.dll).
#
# It downloads libwine for amd64 and i386 (without installing them; the i386 package index
# is fetched into a scratch apt state, so the machine's own apt set-up is not touched),
# lists the PE files of their x86_64-windows and i386-windows folders, and places them as
# the packages' wine.inf does: its fake-DLL sections (64-bit side: FakeDllsWin64 and
# FakeDlls; 32-bit side under syswow64: FakeDllsWin32 and FakeDllsWow64) and the files it
# copies (etc, inf, colour profile and NLS files).
#
# usage: make-list.sh [OUTPUT]      (default: system-files.txt beside this script)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/system-files.txt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

apt_state=(-o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
           -o "APT::Architectures::=amd64" -o "APT::Architectures::=i386")
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
echo "make-list: fetching the package index (amd64 and i386) into a scratch apt state" >&2
apt-get "${apt_state[@]}" -qq update 2>&1 | grep -v "unsandboxed" >&2 || true
(cd "$work/debs" && apt-get "${apt_state[@]}" -qq download libwine:amd64 libwine:i386) 2>&1 |
  grep -v 'Download is performed unsandboxed' >&2 || true

deb64=$(ls "$work"/debs/libwine_*_amd64.deb)
deb32=$(ls "$work"/debs/libwine_*_i386.deb)
version=$(dpkg-deb -f "$deb64" Version)
dpkg-deb -c "$deb64" | awk '{print $NF}' > "$work/files64"
dpkg-deb -c "$deb32" | awk '{print $NF}' > "$work/files32"
dpkg-deb --fsys-tarfile "$deb64" | tar -xO ./usr/share/wine/wine.inf > "$work/wine.inf"
grep -o 'x86_64-windows/[^/]*$' "$work/files64" | sed 's|.*/||' | grep . > "$work/pe64"
grep -o 'i386-windows/[^/]*$' "$work/files32" | sed 's|.*/||' | grep . > "$work/pe32"
grep -o 'share/wine/nls/[^/]*$' "$work/files64" | sed 's|.*/||' | grep . > "$work/nls"

python3 - "$work/wine.inf" "$work/pe64" "$work/pe32" "$work/nls" "$version" "$out" <<'PY'
import fnmatch, re, sys

inf_path, pe64_path, pe32_path, nls_path, version, out_path = sys.argv[1:]
read = lambda p: [l.strip() for l in open(p, encoding="utf-8") if l.strip()]
pe = {False: read(pe64_path), True: read(pe32_path)}
nls = {n.lower() for n in read(nls_path)}

sections, current = {}, None
for raw in open(inf_path, encoding="utf-8", errors="replace"):
    line = raw.strip()
    if not line or line.startswith(";"):
        continue
    m = re.fullmatch(r"\[(.+)\]", line)
    if m:
        current = sections.setdefault(m.group(1).lower(), [])
    elif current is not None:
        current.append(line)

def folders(wow64):
    # setupapi folder ids as a 64-bit Windows names them, in token form. On the 32-bit
    # side the system folder is syswow64 and Program Files is "Program Files (x86)",
    # which no token stands for, so it stays below the system drive's root.
    pf = r"%SystemDiskRoot%\Program Files (x86)" if wow64 else "%PROGRAMFILES%"
    return {
        10: "%WINDIR%",
        11: r"%WINDIR%\syswow64" if wow64 else "%SYSDIR%",
        12: r"%WINDIR%\syswow64\drivers" if wow64 else r"%SYSDIR%\drivers",
        17: r"%WINDIR%\inf",
        23: r"%SYSDIR%\spool\drivers\color",
        16422: pf,
        16427: pf + r"\Common Files" if wow64 else "%COMMONFILES%",
    }

skipped = []

def fake_dlls(section_names, wow64):
    # Explicit names first claim a file name; "-" as the source removes the file; a
    # wildcard then places every PE file not claimed yet, with a "16" suffix dropped.
    dirs, files = folders(wow64), pe[wow64]
    present = {f.lower() for f in files}
    claimed, placed = set(), set()
    for name in section_names:
        for line in sections.get(name.lower(), []):
            fields = [f.strip() for f in line.split(",")]
            fields += [""] * (4 - len(fields))
            dirid, sub, target, source = int(fields[0]), fields[1], fields[2], fields[3]
            if not target:
                continue  # a folder only
            base = dirs.get(dirid)
            folder = base + ("\\" + sub if sub else "") if base else None
            if "*" in target or "?" in target:
                for f in sorted(files):
                    if not fnmatch.fnmatch(f.lower(), target.lower()):
                        continue
                    dest = f[:-2] if len(f) > 2 and f.endswith("16") else f
                    if dest.lower() in claimed:
                        continue
                    claimed.add(dest.lower())
                    if source != "-" and folder:
                        placed.add(folder + "\\" + dest)
                continue
            claimed.add(target.lower())
            if source == "-":
                continue
            if (source or target).lower() not in present:
                skipped.append(f"{name}: {line} (no such file in the package)")
            elif folder is None:
                skipped.append(f"{name}: {line} (folder id {dirid} not mapped)")
            else:
                placed.add(folder + "\\" + target)
    return placed

def copied(section_names, wow64):
    dirs, placed = folders(wow64), set()
    dest_dirs = {}
    for line in sections.get("destinationdirs", []):
        key, _, value = line.partition("=")
        dest_dirs[key.strip().lower()] = [v.strip() for v in value.split(",")]
    for name in section_names:
        dirid, *sub = dest_dirs[name.lower()]
        folder = dirs[int(dirid)] + ("\\" + sub[0] if sub and sub[0] else "")
        for line in sections.get(name.lower(), []):
            target = line.split(",")[0].strip().strip('"')
            from_resource = "," in line and "@" in line
            if from_resource or target.lower() in nls:
                placed.add(folder + "\\" + target)
            else:
                skipped.append(f"{name}: {line} (no such file in the package)")
    return placed

paths = (fake_dlls(["FakeDllsWin64", "FakeDlls"], False)
         | copied(["ColorFiles", "EtcFiles", "InfFiles", "NlsFiles", "SortFiles"], False)
         | fake_dlls(["FakeDllsWin32", "FakeDllsWow64"], True)
         | copied(["NlsFiles"], True))
unique = {}
for p in sorted(paths, key=str.lower):
    unique.setdefault(p.lower(), p)
with open(out_path, "w", encoding="utf-8", newline="\n") as out:
    out.write("# Windows system files of a 64-bit prefix, as Debian's Wine packages (libwine\n")
    out.write(f"# {version}, amd64 and i386) install them. Made by make-list.sh; do not edit.\n")
    for p in unique.values():
        out.write(p + "\n")
for s in skipped:
    print("make-list: skipped " + s, file=sys.stderr)
print(f"make-list: {len(unique)} paths written to {out_path}", file=sys.stderr)
PY
