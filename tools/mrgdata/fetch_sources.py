#!/usr/bin/env python3
"""Fetches the public lists behind the shipped domain database and writes them as plain
host lists (one host a line, '#' comment lines naming the source) into a folder:

  phishing.txt     the "blacklist" of the npm package eth-phishing-detect (src/config.json)
  advertising.txt  the ad-server rules of EasyList ("||host^" and "||host^$third-party"), as
                   shipped in Debian's webext-ublock-origin-firefox package
  safe.txt         the 500 most linked domains of the npm package top-sites

Needs npm and apt-get (Debian); works in a temporary folder. Then:
  mrgdb list 1=safe.txt 8=advertising.txt 128=phishing.txt > domains.tsv
  mrgdb build domains.tsv MRGData --build YYYYMMDD
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

HOST = re.compile(r"^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$")


def clean(hosts):
    out, seen = [], set()
    for h in hosts:
        h = h.strip().lower().rstrip(".")
        if h.startswith("www."):
            h = h[4:]
        if HOST.match(h) and h not in seen:
            seen.add(h)
            out.append(h)
    return out


def npm_pack(name, version, work):
    spec = f"{name}@{version}" if version else name
    out = subprocess.run(["npm", "pack", spec, "--json"], cwd=work, check=True, capture_output=True, text=True).stdout
    info = json.loads(out)[0]
    folder = os.path.join(work, name)
    with tarfile.open(os.path.join(work, info["filename"])) as t:
        t.extractall(folder, filter="data") if hasattr(tarfile, "data_filter") else t.extractall(folder)
    return os.path.join(folder, "package"), info["version"]


def debian_file(package, pattern, work):
    subprocess.run(["apt-get", "download", package], cwd=work, check=True, capture_output=True)
    deb = glob.glob(os.path.join(work, package + "_*.deb"))[0]
    version = os.path.basename(deb).split("_")[1]
    root = os.path.join(work, package)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return glob.glob(os.path.join(root, pattern), recursive=True)[0], version


def write(path, header, hosts):
    with open(path, "w", encoding="ascii") as f:
        for line in header:
            f.write("# " + line + "\n")
        for h in hosts:
            f.write(h + "\n")
    print(f"{path}: {len(hosts)} hosts", file=sys.stderr)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("output", help="folder to write the three lists into (data/morrigal/sources)")
    ap.add_argument("--eth-version", default="", help="version of eth-phishing-detect (default: latest)")
    ap.add_argument("--top-sites-version", default="", help="version of top-sites (default: latest)")
    args = ap.parse_args()
    os.makedirs(args.output, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        eth, eth_v = npm_pack("eth-phishing-detect", args.eth_version, work)
        top, top_v = npm_pack("top-sites", args.top_sites_version, work)
        easylist, ub_v = debian_file("webext-ublock-origin-firefox", "**/thirdparties/easylist/easylist.txt", work)

        config = json.load(open(os.path.join(eth, "src", "config.json")))
        write(os.path.join(args.output, "phishing.txt"),
              [f"npm eth-phishing-detect {eth_v}, src/config.json blacklist (MIT licence)"],
              clean(config["blacklist"]))

        rule = re.compile(r"^\|\|([a-z0-9.-]+)\^(\$third-party)?$")
        ads = [m.group(1) for m in (rule.match(l.strip()) for l in open(easylist, encoding="utf-8")) if m]
        write(os.path.join(args.output, "advertising.txt"),
              [f"Debian webext-ublock-origin-firefox {ub_v}, assets/thirdparties/easylist/easylist.txt",
               "EasyList ad-server rules ||host^ and ||host^$third-party (GPLv3 / CC BY-SA 3.0)"],
              clean(ads))

        sites = json.load(open(os.path.join(top, "top-sites.json")))
        safe = clean([s["rootDomain"] for s in sites])
        write(os.path.join(args.output, "safe.txt"),
              [f"npm top-sites {top_v}, top-sites.json rootDomain (MIT licence)"], safe)


if __name__ == "__main__":
    main()
