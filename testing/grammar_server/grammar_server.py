#!/usr/bin/env python3
"""Loopback stand-in of the LanguageTool server, for tests only.

Started the way the grammar runtime starts LanguageTool (the runtime's "jre/bin/java" is a script
that runs this file with Java's arguments):

    java -cp languagetool-server.jar org.languagetool.server.HTTPServer --port P
         --allow-origin '*' --config <lt-server.properties>

It must run in the folder that holds languagetool-server.jar. It answers "GET /v2/languages" and
"POST /v2/check" (form: language, text, disabledRules) in LanguageTool's JSON shape, with a few
French rules. Offsets and lengths count UTF-16 code units, as LanguageTool's do.

For the tests it writes, in its working folder:
  last-start.json   its arguments and the configuration file's text, at start
  checks.jsonl      one line per check: {"text", "language", "disabledRules"}
and reads "stand-in-mode" there, when present:
  exit-early        exits with code 2 at once
  slow-ready <ms>   answers /v2/languages with 503 for that long after its start
  status-500        answers every check with 500
"""

import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

FRENCH = {"name": "French", "code": "fr", "longCode": "fr"}

# Nouns whose plural takes an "s": "les enfant" → "les enfants".
COUNTABLE = {"enfant", "chat", "homme", "maison", "porte", "ami", "réplique", "voiture", "fille"}
PLURAL_DETERMINERS = r"(?:les|des|ces|mes|tes|ses|nos|vos|leurs|plusieurs)"


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def match(text, start, end, rule_id, message, replacements, issue_type="grammar",
          category="GRAMMAR"):
    return {
        "message": message,
        "shortMessage": "",
        "replacements": [{"value": value} for value in replacements],
        "offset": utf16_length(text[:start]),
        "length": utf16_length(text[start:end]),
        "context": {"text": text, "offset": utf16_length(text[:start]),
                    "length": utf16_length(text[start:end])},
        "sentence": text,
        "rule": {"id": rule_id, "description": message, "issueType": issue_type,
                 "category": {"id": category, "name": category.title()}},
    }


def agreement(text):
    pattern = re.compile(r"\b" + PLURAL_DETERMINERS + r"\s+(\w+)\b", re.IGNORECASE)
    for found in pattern.finditer(text):
        noun = found.group(1)
        if noun.lower() in COUNTABLE:
            yield match(text, found.start(1), found.end(1), "ACCORD_NOMBRE",
                        "Le nom « " + noun + " » devrait être au pluriel.", [noun + "s"])


def verb_a(text):
    # "il va a Paris": the preposition takes a grave accent.
    for found in re.finditer(r"\b(?:va|vais|vont|allons|allez)\s+(a)\b", text, re.IGNORECASE):
        yield match(text, found.start(1), found.end(1), "A_ACCENT_PREPOSITION",
                    "Confusion probable entre « a » (verbe avoir) et « à » (préposition).", ["à"])


def sentence_start(text):
    found = re.match(r"\s*([a-zàâçéèêëîïôûùüÿ]\w*)", text)
    if found:
        word = found.group(1)
        yield match(text, found.start(1), found.end(1), "UPPERCASE_SENTENCE_START",
                    "Cette phrase ne commence pas par une majuscule.",
                    [word[0].upper() + word[1:]], issue_type="typographical", category="CASING")


def misspelling(text):
    # LanguageTool also reports spelling; the studio leaves that to its own checker.
    for found in re.finditer(r"\bbonjourr\b", text):
        yield match(text, found.start(), found.end(), "FR_SPELLING_RULE",
                    "Faute de frappe possible trouvée.", ["bonjour"], issue_type="misspelling",
                    category="TYPOS")


RULES = (agreement, verb_a, sentence_start, misspelling)


def check(text, disabled):
    matches = [m for rule in RULES for m in rule(text) if m["rule"]["id"] not in disabled]
    matches.sort(key=lambda m: m["offset"])
    return {
        "software": {"name": "LanguageTool", "version": "6.6", "apiVersion": 1,
                     "premium": False, "status": ""},
        "warnings": {"incompleteResults": False},
        "language": {"name": "French", "code": "fr",
                     "detectedLanguage": {"name": "French", "code": "fr", "confidence": 0.99}},
        "matches": matches,
    }


def read_mode():
    try:
        with open("stand-in-mode", encoding="utf-8") as file:
            return file.read().split()
    except OSError:
        return []


def make_handler(mode, started):
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, document):
            body = json.dumps(document, ensure_ascii=False).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path != "/v2/languages":
                return self.answer(404, {"error": "not found"})
            if mode[:1] == ["slow-ready"] and time.monotonic() - started < int(mode[1]) / 1000:
                return self.answer(503, {"error": "starting"})
            self.answer(200, [FRENCH])

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = parse_qs(self.rfile.read(length).decode(), keep_blank_values=True)
            if self.path != "/v2/check":
                return self.answer(404, {"error": "not found"})
            text = form.get("text", [""])[0]
            disabled = [r for r in form.get("disabledRules", [""])[0].split(",") if r]
            with log_lock, open("checks.jsonl", "a", encoding="utf-8") as log:
                log.write(json.dumps({"text": text, "language": form.get("language", [""])[0],
                                      "disabledRules": form.get("disabledRules", [None])[0]},
                                     ensure_ascii=False) + "\n")
            if mode[:1] == ["status-500"]:
                return self.answer(500, {"error": "internal"})
            self.answer(200, check(text, disabled))

    return Handler


def option(arguments, name):
    return arguments[arguments.index(name) + 1] if name in arguments else None


def main():
    arguments = sys.argv[1:]
    if not os.path.isfile("languagetool-server.jar"):
        print("languagetool-server.jar not in the working folder", file=sys.stderr)
        return 3
    config = option(arguments, "--config")
    try:
        with open(config, encoding="utf-8") as file:
            config_text = file.read()
    except (OSError, TypeError):
        config_text = None
    with open("last-start.json", "w", encoding="utf-8") as file:
        json.dump({"argv": arguments, "config": config_text, "pid": os.getpid()}, file)
    mode = read_mode()
    if mode[:1] == ["exit-early"]:
        return 2
    server = ThreadingHTTPServer(("127.0.0.1", int(option(arguments, "--port"))),
                                 make_handler(mode, time.monotonic()))
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
