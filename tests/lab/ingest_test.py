#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# zta-lab serve against a real PostgreSQL and Mosquitto on 127.0.0.1 (tests/lab/lab_stack.sh):
# every kind stored once however often it comes, refusals counted and acked, an ack only for
# rows already committed, PostgreSQL and the broker away mid-way without a loss or a double,
# and the queries' output.
# usage: ingest_test.py ZTA_LAB LAB_STACK_SH
import base64
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid

import paho.mqtt.client as mqtt

ZTA_LAB, STACK = sys.argv[1], sys.argv[2]
CAP = 60
TABLES = ["readings", "commands", "audit", "presence", "verifications", "refused"]


def wait_until(what, predicate, cap=CAP):
    end = time.monotonic() + cap
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"waited {cap} s for {what}")
        time.sleep(0.05)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Stack:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zta-lab-test-")
        self.env = dict(os.environ, ZTA_LAB=ZTA_LAB)

    def __call__(self, command, *more):
        subprocess.run([STACK, command, self.dir, *more], check=True, env=self.env)

    def load(self):
        values = {}
        with open(f"{self.dir}/env") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value.strip('"')
        self.pgport, self.mqport = int(values["PGPORT"]), int(values["MQPORT"])
        self.conninfo, self.owner = values["LAB_CONNINFO"], values["LAB_OWNER_CONNINFO"]

    def sql(self, query, conninfo=None, check_ok=True):
        r = subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", conninfo or self.conninfo,
                            "-c", query], capture_output=True, text=True)
        if check_ok and r.returncode != 0:
            raise AssertionError(f"psql {query}: {r.stderr}")
        return r

    def log(self, instance=""):
        with open(f"{self.dir}/zta-lab{instance}.log", encoding="utf-8") as f:
            return f.read()


def envelope(kind, site, station, line):
    return {"schema": 1, "kind": kind, "id": str(uuid.uuid4()), "site": site, "station": station,
            "line": line, "time": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime())
            + f".{random.randrange(1000):03d}Z"}


def level(text):
    safe = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-")
    return "".join(c if c in safe else "".join(f"%{b:02X}" for b in c.encode()) for c in text)


def topic_of(doc):
    root = f"zta/{level(doc['site'])}/{level(doc['station'])}"
    if doc["kind"] == "presence":
        return root + "/presence"
    return f"{root}/{level(doc['line']) if doc['line'] else '_'}/{doc['kind']}"


ANALYZER = {"factory": "40001", "address": 3}


def reading(station="bench-1", factory="40001", n=0):
    d = envelope("reading", "lab 1", station, "/dev/ttyUSB0")
    d.update(analyzer={"factory": factory, "address": 3}, link="ok",
             values={"concentration": 10 + n / 10, "gas": "CH4", "failure": False})
    return d


def good_messages(pdfs):
    docs = [reading("bench-1" if i % 2 else "bench-2", n=i) for i in range(20)]
    lost = envelope("reading", "lab 1", "bench-1", "/dev/ttyUSB0")
    lost.update(analyzer={"factory": None, "address": 9}, link="no-reply")
    docs.append(lost)
    for state, failure in (("sent", None), ("failed", "no-echo"), ("confirmed", None)):
        d = envelope("command", "lab 1", "bench-1", "/dev/ttyUSB0")
        d.update(analyzer=ANALYZER, command="threshold1", value=20.5, state=state,
                 failure=failure, tries=2, text=f"команда threshold1: {state}")
        docs.append(d)
    for line, text in ((None, "опрос начат"), ("/dev/ttyUSB0", "'); DROP TABLE readings; --")):
        d = envelope("audit", "lab 1", "bench-1", line)
        d.update(analyzer=None, text=text)
        docs.append(d)
    p = envelope("presence", "lab 1", "bench-1", None)
    p.update(state="online", lines=["/dev/ttyUSB0", "tcp://10.0.0.7:4001"])
    docs.append(p)
    for i, (number, pdf) in enumerate(pdfs.items()):
        d = envelope("verification", "lab 1", "bench-1", "/dev/ttyUSB0")
        d.update(analyzer=ANALYZER, procedure=7, protocol=number, verdict="годен", failed=[],
                 stopped=False, method={"name": "МП 242-2011", "version": 2},
                 operator="Иванов И. И.", pdf=base64.b64encode(pdf).decode())
        if i == 1:
            # Version 2: the as-found and as-left results, the flags, the due date.
            measured = {"status": "measured", "reading": 8.0, "error": 8.0, "conforms": False}
            d.update(schema=2, gas=1, resolution="1 %НКПР", decision="guard", adjusted=True,
                     outOfToleranceAsFound=True, dueDate="2027-12-12", chainHash="ab" * 32,
                     points=[{"point": 1, "certified": 0.0, "limit": 5.0, "adjustment": "zero",
                              "asFound": measured,
                              "asLeft": dict(measured, reading=0.0, error=0.0, conforms=True)}],
                     t90={"seconds": 15.2, "limit": 30, "sampleGap": 0.8, "stepShare": 0.1},
                     relays=[{"relay": 1, "threshold": 20, "tolerance": 5, "off": 15, "on": 22}])
        docs.append(d)
    return docs


def bad_messages():
    """(topic, payload, acked): a refusal with an id and a station is acked."""
    bad = []
    d = reading()
    d["schema"] = 2
    bad.append((topic_of(d), json.dumps(d), d["id"]))
    d = reading()
    d["analyzer"]["address"] = "3"
    bad.append((topic_of(d), json.dumps(d), d["id"]))
    d = reading()
    bad.append((topic_of(d).replace("bench-1", "bench-9"), json.dumps(d), d["id"]))
    d = reading()
    d["time"] = "2026-02-30T00:00:00.000Z"
    bad.append((topic_of(d), json.dumps(d), d["id"]))
    bad.append(("zta/lab%201/bench-1/_/audit", '{"schema":1,"kind":', None))
    d = reading()
    d["values"]["blob"] = "A" * (4 * 1024 * 1024)
    bad.append((topic_of(d), json.dumps(d), None))
    d = reading()
    d["id"] = "x'; DELETE FROM readings; --"
    bad.append((topic_of(d), json.dumps(d), None))
    return bad


class Broker:
    """Publishes, and watches the acks: each ack's ids must already be in the database."""

    def __init__(self, stack):
        self.stack = stack
        self.lock = threading.Lock()
        self.acked = {}
        self.early = []
        self.sub = mqtt.Client(client_id="zta-lab-test-watch", protocol=mqtt.MQTTv5)
        self.sub.on_connect = lambda c, *a: c.subscribe("zta/+/+/ack", qos=1)
        self.sub.on_message = self.on_ack
        self.sub.reconnect_delay_set(min_delay=0.1, max_delay=1)
        self.pub = mqtt.Client(client_id="zta-lab-test-pub", protocol=mqtt.MQTTv5)
        self.pub.reconnect_delay_set(min_delay=0.1, max_delay=1)
        for c in (self.sub, self.pub):
            c.connect("127.0.0.1", stack.mqport)
            c.loop_start()
        wait_until("the test's clients", lambda: self.sub.is_connected() and self.pub.is_connected())

    def on_ack(self, client, userdata, msg):
        ids = json.loads(msg.payload)["ids"]
        in_db = stored(self.stack, ids)
        with self.lock:
            for i in ids:
                self.acked[i] = self.acked.get(i, 0) + 1
            self.early += [i for i in ids if i not in in_db]

    def publish(self, topic, payload):
        wait_until("the publisher's connection", self.pub.is_connected)
        info = self.pub.publish(topic, payload, qos=1)
        info.wait_for_publish(CAP)

    def acked_all(self, ids):
        with self.lock:
            return all(i in self.acked for i in ids)

    def close(self):
        for c in (self.sub, self.pub):
            c.loop_stop()
            c.disconnect()


def stored(stack, ids):
    if not ids:
        return set()
    listed = ",".join(f"'{i}'" for i in ids)
    union = " UNION ALL ".join(f"SELECT id::text FROM {t} WHERE id IN ({listed})" for t in TABLES)
    return set(stack.sql(union).stdout.split())


def counts(stack, docs):
    """Rows per id in its kind's table."""
    out = {}
    for kind, table in (("reading", "readings"), ("command", "commands"), ("audit", "audit"),
                        ("verification", "verifications")):
        ids = [d["id"] for d in docs if d["kind"] == kind]
        if not ids:
            continue
        listed = ",".join(f"'{i}'" for i in ids)
        rows = stack.sql(f"SELECT id, count(*) FROM {table} WHERE id IN ({listed}) GROUP BY id")
        for row in rows.stdout.split():
            i, n = row.split("|")
            out[i] = int(n)
    return out


def expect_each_once(stack, docs, what):
    c = counts(stack, docs)
    wrong = {d["id"]: c.get(d["id"], 0) for d in docs
             if d["kind"] != "presence" and c.get(d["id"], 0) != 1}
    check(not wrong, f"{what}: rows per id not 1: {wrong}")


def lab(stack, *args, binary=False):
    r = subprocess.run([ZTA_LAB, *args, "--database", stack.conninfo], capture_output=True)
    check(r.returncode == 0, f"zta-lab {' '.join(args)}: {r.stderr.decode()}")
    return r.stdout if binary else r.stdout.decode()


def main():
    stack = Stack()
    broker = None
    try:
        stack("start")
        stack.load()
        stack("lab-start")
        broker = Broker(stack)

        pdfs = {f"bench-1-2026-{n:04d}": b"%PDF-1.4\n" + random.randbytes(200_000) + b"\n%%EOF\n"
                for n in (1, 2)}
        good = good_messages(pdfs)
        bad = bad_messages()
        for d in good:
            broker.publish(topic_of(d), json.dumps(d, ensure_ascii=False))
        for topic, payload, _ in bad:
            broker.publish(topic, payload)
        # Everything again: a resending station must not double a row.
        for d in good:
            broker.publish(topic_of(d), json.dumps(d, ensure_ascii=False))
        # A copy of a reading that names another time (another month's partition) is the same id.
        moved = dict(good[0], time="2027-01-15T08:00:00.000Z")
        broker.publish(topic_of(moved), json.dumps(moved))
        acked_bad = [i for _, _, i in bad if i]
        wait_until("acks of every stored and every refused message",
                   lambda: broker.acked_all([d["id"] for d in good] + acked_bad))
        expect_each_once(stack, good, "first round")
        check(stack.sql("SELECT count(*) FROM refused").stdout.strip() == str(len(bad)),
              "every bad message is one row in refused")
        check(stack.log().count("отказ (") == len(bad), "every bad message is one line in the log")
        check("DELETE" not in stack.log() and "AAAAAAAA" not in stack.log(),
              "the log holds no payload")
        check(stack.sql("SELECT text FROM audit WHERE text LIKE '%DROP%'").stdout.strip()
              == "'); DROP TABLE readings; --", "text that looks like SQL is stored as text")
        check(stack.sql("SELECT count(*) FROM analyzers WHERE factory = '40001'").stdout.strip()
              == "1", "the analyzer is one row")

        # PostgreSQL away: the messages wait unacked in the ingest, and are stored once after.
        stack("pg-stop")
        during = [reading("bench-2", factory="40002", n=i) for i in range(30)]
        for d in during:
            broker.publish(topic_of(d), json.dumps(d))
        wait_until("the ingest to notice the database is away",
                   lambda: "база данных недоступна" in stack.log())
        check(not any(d["id"] in broker.acked for d in during), "no ack while the database is away")
        stack("pg-start")
        wait_until("acks after the database came back",
                   lambda: broker.acked_all([d["id"] for d in during]))
        expect_each_once(stack, during, "across the database's restart")

        # The broker killed: the ingest reconnects to its persistent session.
        stack("mq-kill")
        stack("mq-start")
        wait_until("the ingest back on the broker",
                   lambda: stack.log().count("подписка принята") >= 2)
        after = [reading("bench-1", n=i) for i in range(10)]
        for d in after + during[:5]:
            broker.publish(topic_of(d), json.dumps(d))
        wait_until("acks after the broker's restart",
                   lambda: broker.acked_all([d["id"] for d in after]))
        wait_until("the resent ones acked again",
                   lambda: all(broker.acked.get(d["id"], 0) >= 2 for d in during[:5]))
        expect_each_once(stack, good + during + after, "after everything")
        check(not broker.early, f"acks before the rows were committed: {broker.early[:5]}")

        # The ingest stopped: its persistent session keeps what comes meanwhile in the broker.
        stack("lab-stop")
        away = [reading("bench-2", factory="40002", n=i) for i in range(20)]
        for d in away:
            broker.publish(topic_of(d), json.dumps(d))
        stack("lab-start")
        wait_until("acks of what came while the ingest was stopped",
                   lambda: broker.acked_all([d["id"] for d in away]))
        expect_each_once(stack, away, "across the ingest's restart")

        # A second instance on the shared subscription: the two share the messages, each stored
        # once.
        stack("lab-start", "2")
        shared = [reading(f"bench-{3 + i % 4}", factory="40003", n=i) for i in range(200)]
        for d in shared:
            broker.publish(topic_of(d), json.dumps(d))
        wait_until("acks from the two instances", lambda: broker.acked_all([d["id"] for d in shared]))
        expect_each_once(stack, shared, "through two instances")
        stack("lab-stop", "2")
        second = re.search(r"сохранено (\d+)", stack.log("2"))
        check(second and 0 < int(second.group(1)) < len(shared),
              f"the second instance took a share: {stack.log('2')}")

        # The ingest's role reads and inserts, nothing more.
        for statement in ("DELETE FROM readings", "UPDATE audit SET text = ''",
                          "DROP TABLE refused", "TRUNCATE commands",
                          "CREATE TABLE extra (a int)"):
            r = stack.sql(statement, check_ok=False)
            check(r.returncode != 0 and ("denied" in r.stderr or "must be owner" in r.stderr), f"the ingest's role may {statement}")

        # The queries.
        history = json.loads(lab(stack, "history", "--factory", "40001", "--json", "--last", "5"))
        check(len(history["verifications"]) == 2, f"history's verifications: {history}")
        v1, v2 = sorted(history["verifications"], key=lambda v: v["schema"])
        check(v1["schema"] == 1 and v1["due"] is None and v1["points"] is None,
              f"a version 1 verification as it came: {v1}")
        check(v2["schema"] == 2 and v2["adjusted"] and v2["out_of_tolerance_as_found"]
              and v2["due"] == "2027-12-12" and v2["decision"] == "guard" and v2["gas"] == 1
              and v2["chain_hash"] == "ab" * 32
              and v2["points"][0]["asFound"]["conforms"] is False,
              f"a version 2 verification with what it adds: {v2}")
        check([c["state"] for c in history["commands"]] == ["sent", "failed", "confirmed"]
              or len(history["commands"]) == 3, f"history's commands: {history['commands']}")
        check(len(history["readings"]) == 5, "history's last readings")
        text = lab(stack, "history", "--factory", "40001")
        check("bench-1-2026-0001" in text and "threshold1" in text, f"history as text: {text}")
        benches = json.loads(lab(stack, "benches", "--json"))
        b1 = [b for b in benches if b["station"] == "bench-1"]
        check(b1 and b1[0]["state"] == "online" and "/dev/ttyUSB0" in b1[0]["lines"],
              f"benches: {benches}")
        check("bench-1: на связи" in lab(stack, "benches"), "benches as text")
        for number, pdf in pdfs.items():
            check(lab(stack, "protocol", number, binary=True) == pdf, f"protocol {number}'s bytes")
        r = subprocess.run([ZTA_LAB, "protocol", "nope", "--database", stack.conninfo],
                           capture_output=True, text=True)
        check(r.returncode == 1 and "нет" in r.stderr, "a missing protocol is an error")
        print("ingest test: ok")
    finally:
        if broker:
            broker.close()
        try:
            stack("stop")
        finally:
            if os.environ.get("ZTA_KEEP_LAB_STACK"):
                print("kept", stack.dir)
            else:
                shutil.rmtree(stack.dir, ignore_errors=True)


if __name__ == "__main__":
    main()
