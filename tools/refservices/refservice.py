#!/usr/bin/env python3
"""Reference services for Morrigal's engine and Norvane's updates, on loopback only.

  refservice.py rating    [--rules FILE] [--files DIR] [--journal FILE] [--port N]
  refservice.py phishtank [--db FILE] [--journal FILE] [--port N] [--app-key K] [--api-key K]
                          [--secret S] [--user U]
  refservice.py version   --packages DIR [--rules FILE] [--journal FILE] [--port N]

Each service listens on 127.0.0.1 (port 0 picks a free one), prints "PORT <n>" on a line of
its own once it listens, and serves until it gets SIGTERM or SIGINT.

rating: the rating service. Methods are posted to .../<Method> with the form field "CU" (the
packed, scrambled parameters); SendNewVersion takes the form fields "t" and "d". Answers come
from the rules file (JSON, read again at every request, so a test may change it while the
service runs):

  {
    "google":  {"<url>": "Malware" | "Phishing" | "NotInicialize" | <any result text>},
    "whois":   {"<domain>": {"l_cty": "...", ..., "r_3mo": "..."}},
    "users":   {"<nick>": "<password>"},
    "rules":   {"<Method>": [<rule>, ...]},
  }

A rule answers when every parameter in its "when" matches (names ignore case; a value
starting with "re:" is a regular expression, otherwise the text must be equal):
  {"when": {...}, "status": 200, "body": "...", "body_file": "...", "content_type": "...",
   "delay": seconds before answering, "pad_to": bytes, "no_length": true,
   "close_after": bytes of body then close, "silent": true (never answer)}
"{NAME}" in a body stands for the parameter NAME (XML-escaped). Rules go first; then the
maps above give the answers; a URL missing from "google" is "Clean", a domain missing from
"whois" gets empty fields. Any other GET path is a file below --files (Range supported).

phishtank: PhishTank's API at /api/ (auth.token.request, auth.token.revoke, check.url),
with signed queries checked against the shared secret. The db file (JSON, read at every
request): {"urls": {"<url>": {"phish_id": "...", "verified": true, "valid": true}},
"actions": {"<action>": <rule>}} where a rule, as above, replaces the answer of an action.

version: Norvane's version service. GET .../GetVersionENC?i=<DISTID>&u=<user hash>&p=<parts>
(p: "APP=<version>,BIN_NVDATA=<version>[,INST=1]") answers

  <?xml version="1.0" encoding="utf-8"?>
  <Result><Vers><Ver ENT="APP" V="1.0.0.84"><URLS><URL>http://127.0.0.1:<port>/packages/APP-1.0.0.84.cab</URL></URLS></Ver>
  <Ver ENT="BIN_NVDATA" V="1.0.0.006"><URLS><URL>...</URL></URLS></Ver></Vers></Result>

with one Ver for each of APP and BIN_NVDATA that the packages folder holds: files named
"<ENT>-<version>.cab" (ENT in any letter case), the highest version of each (compared part by
part as numbers, as the product does), its version text as the file name writes it. Whether
the ".sig" beside a package exists is not checked, so that tests can offer unsigned packages.
GET /packages/<name> serves the folder's files (the packages and their ".sig"; Range
supported). Rules {"rules": {"GetVersionENC": [<rule>, ...]}} on the parameters i, u and p
replace the answer (an empty body, a delay, a cut-off ...).

--journal FILE: one JSON object per request (service, method or action, parameters).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

# The key table the add-on scrambles "CU" with (the engine's kCryptUrlKeyTable).
KEY_TABLE = bytes.fromhex(
    "5d81f9defda6c27ea20777f97024f4e23d302af36f96af5166facb94711f6e38"
    "165de4bd77fc605e2a9e029bc495fd404474e3d55a2621a316a17f0e622089f9"
    "fb1c066adbd1d6d7483578ac49a51620d5e614c6977e43fd32e018a9f33e7726"
    "9256648dee1c746bb166a51704ba11cd121a5bbd05c3c00065c39c5f672ef9c9"
    "91ef0c080d37a3fef3f19d57517f9fa08f897fedb756d64e7b9db115eefc81c8"
    "054591cf24ecbccce9a5d72e22697481de267c78427ca6d0ee541f87f36312ea"
    "a52153f2995ef9d4b3bc53bfb7814388e42fa2a82e07111a3ac8f5391cff1607"
    "cb61b80d6e17b24edacf4ec95dc151160fd7158433a4043ddb1073ea0901c37f"
)
assert len(KEY_TABLE) == 256

WHOIS_FIELDS = ["l_cty", "l_reg", "l_cry", "l_zip", "l_isp", "d_org", "d_ad1", "d_ad2", "d_cty", "d_reg",
                "d_zip", "d_sta", "d_pho", "d_fax", "d_cre", "d_exp", "r_tod", "r_wek", "r_3mo"]


class BadCU(ValueError):
    pass


def checksum(text: bytes) -> int:
    total = 0
    for b in text:
        total += b
        if total >= 65536:
            total %= 65535
    return total


def unescape(value: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(value):
        if value[i] == 10 and i + 1 < len(value) and value[i + 1] in b"123":
            out.append({49: 10, 50: 9, 51: 13}[value[i + 1]])
            i += 2
            continue
        out.append(value[i])
        i += 1
    return bytes(out)


def decode_cu(cu: str):
    """The parameters of a packed "CU" text as a list of (NAME, value) pairs."""
    text = cu.replace("-", "+").replace("_", "/").replace("@", "=")
    try:
        raw = bytearray(base64.b64decode(text, validate=True))
    except Exception as e:  # binascii.Error and friends
        raise BadCU("not Base64: %s" % e)
    for i in range(1, len(raw)):
        raw[i] ^= KEY_TABLE[(i - 1) % 256]
    raw = bytes(raw)
    if not raw.startswith(b"_CRC\t"):
        raise BadCU("no _CRC at the start")
    cr = raw.find(b"\r")
    crc_text = raw[5:] if cr < 0 else raw[5:cr]
    params_text = b"" if cr < 0 else raw[cr:]
    if not crc_text.isdigit() or len(crc_text) > 5:
        raise BadCU("bad _CRC value")
    if int(crc_text) != checksum(params_text):
        raise BadCU("checksum mismatch")
    params = []
    for item in params_text.split(b"\r")[1:]:
        name, tab, value = item.partition(b"\t")
        if not tab or not name:
            raise BadCU("parameter without name or TAB")
        params.append((name.decode("latin-1"), unescape(value).decode("latin-1")))
    return params


def encode_cu(params) -> str:
    """The add-on's packing (for the self-test and for tools that call the service)."""
    body = b""
    for name, value in params:
        v = value.encode("latin-1").replace(b"\n", b"\n1").replace(b"\r", b"\n3").replace(b"\t", b"\n2")
        body += b"\r" + name.upper().encode("latin-1") + b"\t" + v
    raw = bytearray(b"_CRC\t" + str(checksum(body)).encode() + body)
    for i in range(1, len(raw)):
        raw[i] ^= KEY_TABLE[(i - 1) % 256]
    return base64.b64encode(bytes(raw)).decode().replace("+", "-").replace("/", "_").replace("=", "@")


def phishtank_signature(query_pairs, secret: str) -> str:
    pairs = [p for p in "&".join("%s=%s" % kv for kv in query_pairs).split("&") if p]
    pairs.sort(key=lambda p: p.lower())
    text = secret + "".join(p.replace("=", "", 1) for p in pairs)
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def load_json(path):
    if not path:
        return {}
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def rule_matches(rule, params):
    upper = {k.upper(): v for k, v in params.items()}
    for name, want in rule.get("when", {}).items():
        have = upper.get(name.upper())
        if have is None:
            return False
        if want.startswith("re:"):
            if not re.fullmatch(want[3:], have):
                return False
        elif have != want:
            return False
    return True


class Journal:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MorrigalRef/1.0"

    def log_message(self, fmt, *args):  # quiet: the journal tells what happened
        pass

    # --- answering -------------------------------------------------------------------
    def reply(self, status=200, body="", content_type="text/xml; charset=utf-8", delay=0, pad_to=0,
              no_length=False, close_after=None, silent=False, extra_headers=()):
        if silent:
            time.sleep(3600)
            return
        if delay:
            time.sleep(float(delay))
        data = body.encode("utf-8") if isinstance(body, str) else body
        if pad_to and len(data) < pad_to:
            data += b" " * (pad_to - len(data))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra_headers:
            self.send_header(name, value)
        if not no_length:
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if self.command == "HEAD":
            return
        if close_after is not None:
            data = data[:close_after]
        self.wfile.write(data)

    def reply_rule(self, rule, params):
        body = rule.get("body", "")
        if "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                body = f.read()
        if isinstance(body, str):
            for name, value in params.items():
                body = body.replace("{%s}" % name.upper(), escape(value))
        self.reply(status=rule.get("status", 200), body=body,
                   content_type=rule.get("content_type", "text/xml; charset=utf-8"),
                   delay=rule.get("delay", 0), pad_to=rule.get("pad_to", 0), no_length=rule.get("no_length", False),
                   close_after=rule.get("close_after"), silent=rule.get("silent", False))

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1") if length else ""
        query = urllib.parse.urlsplit(self.path).query
        fields = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        fields.update(dict(urllib.parse.parse_qsl(body, keep_blank_values=True)))
        return fields

    def do_HEAD(self):
        self.do_GET()

    def serve_from(self, root, path, service):
        """GET of a file below root (path: the URL path below it); Range supported."""
        self.server.journal.write({"service": service, "file": path, "range": self.headers.get("Range")})
        if not root:
            return self.reply(404, "no files")
        target = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        if not target.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(target):
            return self.reply(404, "not found")
        with open(target, "rb") as f:
            data = f.read()
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
        if m and int(m.group(1)) < len(data):
            start = int(m.group(1))
            return self.reply(206, data[start:], "application/octet-stream",
                              extra_headers=[("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
        self.reply(200, data, "application/octet-stream")


class RatingHandler(Handler):
    def do_POST(self):
        self.handle_call(self.form())

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        method = path.rsplit("/", 1)[-1]
        if method in ("GetGoogleInfoCU", "GetWhoisCU", "GetReviewCU", "SendNewVersion"):
            self.handle_call(self.form())
        else:
            self.serve_file(path)

    def serve_file(self, path):
        self.serve_from(self.server.files, path, "rating")

    def handle_call(self, fields):
        method = urllib.parse.urlsplit(self.path).path.rsplit("/", 1)[-1]
        rules = load_json(self.server.rules)
        if method == "SendNewVersion":
            params = {k.upper(): v for k, v in fields.items()}
        else:
            try:
                params = dict(decode_cu(fields.get("CU", "")))
            except BadCU as e:
                self.server.journal.write({"service": "rating", "method": method, "error": str(e)})
                return self.reply(400, "<error>bad CU: %s</error>" % escape(str(e)))
        self.server.journal.write({"service": "rating", "method": method, "params": params})
        for rule in rules.get("rules", {}).get(method, []):
            if rule_matches(rule, params):
                return self.reply_rule(rule, params)
        if method == "GetGoogleInfoCU":
            url = params.get("URL", "")
            result = rules.get("google", {}).get(url, "Clean")
            return self.reply(body="<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<GoogleInfo><Result>%s</Result>"
                                   "<MatchedURLPart>%s</MatchedURLPart><MatchedHashCode>%s</MatchedHashCode>"
                                   "<DateOfDB>2009-03-12</DateOfDB><Err></Err></GoogleInfo>"
                                   % (escape(result), escape(url), hashlib.md5(url.encode("latin-1")).hexdigest()))
        if method == "GetWhoisCU":
            fields = rules.get("whois", {}).get(params.get("URL", "").upper(), {})
            fields = fields or rules.get("whois", {}).get(params.get("URL", ""), {})
            items = "".join("<%s>%s</%s>" % (n, escape(str(fields.get(n, ""))), n) for n in WHOIS_FIELDS)
            return self.reply(body="<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<whois>%s</whois>" % items)
        if method == "GetReviewCU":
            users = rules.get("users", {})
            nick = urllib.parse.unquote(params.get("USR", ""))
            password = users.get(nick)
            good = password is not None and hashlib.md5(password.encode("utf-8")).hexdigest().upper() == params.get("PWDHASH")
            ex = "" if good else "<Ex>Invalid username or password</Ex>"
            return self.reply(body="<result><OK/>%s</result>" % ex)
        if method == "SendNewVersion":
            return self.reply(body="<version/>")
        return self.reply(404, "<error>unknown method</error>")


class PhishTankHandler(Handler):
    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path.rstrip("/") != "/api":
            return self.reply(404, "not found")
        pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
        fields = dict(pairs)
        action = fields.get("action", "")
        db = load_json(self.server.db)
        srv = self.server
        self.server.journal.write({"service": "phishtank", "action": action,
                                   "params": {k: v for k, v in fields.items() if k != "sig"}})
        rule = db.get("actions", {}).get(action)
        if rule is not None:
            return self.reply_rule(rule, fields)
        unsigned = [(k, v) for k, v in pairs if k != "sig"]
        if fields.get("sig") != phishtank_signature(unsigned, srv.secret):
            return self.error("Invalid signature")
        if fields.get("app_key") != srv.app_key:
            return self.error("Invalid application key")
        if action == "auth.token.request":
            if fields.get("api_key") != srv.api_key or fields.get("username") != srv.user:
                return self.error("Invalid API key or user")
            with srv.lock:
                srv.counter += 1
                token = "tok%d%s" % (srv.counter, hashlib.md5(str(time.time()).encode()).hexdigest()[:8])
                srv.tokens.add(token)
            return self.results("<token>%s</token>" % token)
        if action == "auth.token.revoke":
            with srv.lock:
                known = fields.get("token") in srv.tokens
                srv.tokens.discard(fields.get("token"))
            return self.results("<result>revoked</result>") if known else self.error("Invalid token")
        if action == "check.url":
            with srv.lock:
                known = fields.get("token") in srv.tokens
            if not known:
                return self.error("Invalid token")
            url = fields.get("url", "")
            entry = db.get("urls", {}).get(url)
            if entry is None:
                return self.results("<url0><url>%s</url><in_database>false</in_database></url0>" % escape(url))
            flag = lambda v: "true" if v else "false"
            return self.results("<url0><url>%s</url><in_database>true</in_database><phish_id>%s</phish_id>"
                                "<verified>%s</verified><valid>%s</valid></url0>"
                                % (escape(url), escape(str(entry.get("phish_id", ""))),
                                   flag(entry.get("verified")), flag(entry.get("valid"))))
        return self.error("Unknown action")

    def results(self, inner):
        self.reply(body="<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><meta><status>success</status></meta>"
                        "<results>%s</results></response>" % inner)

    def error(self, text):
        self.reply(body="<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><meta><status>error</status></meta>"
                        "<results><errorText>%s</errorText></results></response>" % escape(text))


# --- the version service ------------------------------------------------------------------
VERSION_PARTS = ("APP", "BIN_NVDATA")
PACKAGE_NAME = re.compile(r"(APP|BIN_NVDATA)-(.+)\.cab", re.IGNORECASE)


def version_key(text):
    """A version text as the product compares it: up to four dot-separated parts, each
    trimmed and read as a number 0..65535 (anything else counts 0), missing parts 0."""
    numbers = []
    for part in text.strip().split(".")[:4]:
        part = part.strip()
        numbers.append(int(part) if part.isdigit() and int(part) <= 65535 else 0)
    return tuple(numbers + [0] * (4 - len(numbers)))


def newest_packages(folder):
    """{ENT: (version text, file name)} of the highest version of each part in folder."""
    best = {}
    for name in sorted(os.listdir(folder)) if folder and os.path.isdir(folder) else []:
        m = PACKAGE_NAME.fullmatch(name)
        if not m or not os.path.isfile(os.path.join(folder, name)):
            continue
        ent, version = m.group(1).upper(), m.group(2)
        if ent not in best or version_key(version) > version_key(best[ent][0]):
            best[ent] = (version, name)
    return best


def version_answer(folder, base_url):
    vers = ""
    for ent, (version, name) in sorted(newest_packages(folder).items(), key=lambda kv: VERSION_PARTS.index(kv[0])):
        url = base_url + "/packages/" + urllib.parse.quote(name)
        vers += '<Ver ENT="%s" V="%s"><URLS><URL>%s</URL></URLS></Ver>' % (ent, escape(version, {'"': "&quot;"}),
                                                                          escape(url))
    return '<?xml version="1.0" encoding="utf-8"?>\r\n<Result><Vers>%s</Vers></Result>' % vers


def split_parts(p):
    """"APP=1.0.0.83,BIN_NVDATA=1.0.0.005,INST=1" as a dict."""
    parts = {}
    for item in p.split(","):
        name, eq, value = item.partition("=")
        if eq:
            parts[name.strip().upper()] = value.strip()
    return parts


class VersionHandler(Handler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/packages/"):
            return self.serve_from(self.server.packages, url.path[len("/packages/"):], "version")
        method = url.path.rsplit("/", 1)[-1]
        if method != "GetVersionENC":
            return self.reply(404, "<error>unknown method</error>")
        params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        self.server.journal.write({"service": "version", "method": method, "params": params,
                                   "parts": split_parts(params.get("p", ""))})
        for rule in load_json(self.server.rules).get("rules", {}).get(method, []):
            if rule_matches(rule, params):
                return self.reply_rule(rule, params)
        base = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.reply(body=version_answer(self.server.packages, base))


def version_selftest():
    import tempfile
    assert version_key("1.0.0.083") == (1, 0, 0, 83)
    assert version_key("1.0.0.84") > version_key("1.0.0.083")
    assert version_key("N/A") == (0, 0, 0, 0)
    assert version_key(" 2 . x") == (2, 0, 0, 0)
    assert split_parts("APP=1.0.0.83,BIN_NVDATA=1.0.0.005,INST=1") == \
        {"APP": "1.0.0.83", "BIN_NVDATA": "1.0.0.005", "INST": "1"}
    with tempfile.TemporaryDirectory() as folder:
        for name in ("APP-1.0.0.9.cab", "APP-1.0.0.84.cab", "bin_nvdata-1.0.0.006.cab", "OTHER-9.cab", "APP-2.txt"):
            open(os.path.join(folder, name), "wb").close()
        assert newest_packages(folder) == {"APP": ("1.0.0.84", "APP-1.0.0.84.cab"),
                                           "BIN_NVDATA": ("1.0.0.006", "bin_nvdata-1.0.0.006.cab")}
        answer = version_answer(folder, "http://h")
        assert answer.index('ENT="APP"') < answer.index('ENT="BIN_NVDATA"'), answer


def main(argv=None):
    defaults = {
        "app_key": "d2e4f6a9c1b0d3e5f7a9c2b4d6e8f0a1c3e5b7d9f2a4c6e8b0d1f3a5c7e9b2d4",
        "api_key": "e7c9a1b3d5f7e9c2a4b6d8f1e3c5a7b9d2f4e6c8a1b3d5f7e9c2a4b6d8f1e3c5",
        "secret": "f1a3c5e7b9d2f4a6c8e1b3d5f7a9c2e4b6d8f1a3c5e7b9d2f4a6c8e1b3d5f7a9",
        "user": "ombrell",
    }
    ap = argparse.ArgumentParser(description="Reference rating and PhishTank services on loopback.")
    sub = ap.add_subparsers(dest="service", required=True)
    rating = sub.add_parser("rating", help="the rating service (GetGoogleInfoCU, GetWhoisCU, GetReviewCU, "
                                           "SendNewVersion, files)")
    rating.add_argument("--rules", help="JSON rules file (read at every request)")
    rating.add_argument("--files", help="folder served for GET requests of other paths")
    phish = sub.add_parser("phishtank", help="PhishTank's API (tokens, check.url)")
    phish.add_argument("--db", help="JSON file of listed URLs and forced answers (read at every request)")
    phish.add_argument("--app-key", default=defaults["app_key"])
    phish.add_argument("--api-key", default=defaults["api_key"])
    phish.add_argument("--secret", default=defaults["secret"])
    phish.add_argument("--user", default=defaults["user"])
    version = sub.add_parser("version", help="Norvane's version service (GetVersionENC) and its packages")
    version.add_argument("--packages", required=True, help="folder of <ENT>-<version>.cab packages and their .sig")
    version.add_argument("--rules", help="JSON rules file (read at every request)")
    sub.add_parser("selftest", help="check the CU codec, the signature and the version answer against known values")
    for p in (rating, phish, version):
        p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
        p.add_argument("--journal", help="append one JSON line per request to this file")
    args = ap.parse_args(argv)

    if args.service == "selftest":
        params = [("URL", "a\tb\r\nc"), ("RANDOMIZER", "12345")]
        assert decode_cu(encode_cu(params)) == params
        version_selftest()
        print("ok")
        return 0

    handler = {"rating": RatingHandler, "phishtank": PhishTankHandler, "version": VersionHandler}[args.service]
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    server.journal = Journal(args.journal)
    if args.service == "rating":
        server.rules, server.files = args.rules, args.files
    elif args.service == "version":
        server.rules, server.packages = args.rules, args.packages
    else:
        server.db, server.app_key, server.api_key = args.db, args.app_key, args.api_key
        server.secret, server.user = args.secret, args.user
        server.lock, server.tokens, server.counter = threading.Lock(), set(), 0

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
