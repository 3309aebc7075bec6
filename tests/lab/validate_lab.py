#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks lab messages against docs/lab/<kind>.schema.json: reads a JSON array of
# {"kind": K, "payload": "..."} and prints one verdict a line: "ok" or "refused <why>".
# usage: validate_lab.py SCHEMA_DIR CASES_FILE
import json
import sys

import jsonschema

schemas = {}


def verdict(kind, payload):
    try:
        doc = json.loads(payload)
    except ValueError as e:
        return f"refused not JSON: {e}"
    if kind not in schemas:
        try:
            with open(f"{sys.argv[1]}/{kind}.schema.json", encoding="utf-8") as f:
                schema = json.load(f)
        except OSError:
            return f"refused no schema for {kind!r}"
        jsonschema.Draft7Validator.check_schema(schema)
        schemas[kind] = jsonschema.Draft7Validator(schema)
    error = jsonschema.exceptions.best_match(schemas[kind].iter_errors(doc))
    return "ok" if error is None else f"refused {error.message[:200]}"


with open(sys.argv[2], encoding="utf-8") as f:
    cases = json.load(f)
for case in cases:
    print(verdict(case["kind"], case["payload"]).replace("\n", " "))
