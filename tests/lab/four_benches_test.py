#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Four benches of fifty simulated analyzers publish through one Mosquitto into one PostgreSQL
# while the broker is killed twice, PostgreSQL restarts once and one publisher is killed and
# started again: every message that left an outbox is in the database exactly once.
#
# usage: four_benches_test.py ZTA_LAB ZTA_BUS ZTA_SIM LAB_STACK
import os
import shutil
import signal
import subprocess
import sqlite3
import sys
import tempfile
import time

ZTA_LAB, ZTA_BUS, ZTA_SIM, LAB_STACK = sys.argv[1:5]
BENCHES = 4
ANALYZERS = 50
CAP = 240  # seconds for any one event; a busy 2-core machine is slow, never this slow


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def wait_for(what, check, cap=CAP):
    end = time.monotonic() + cap
    while time.monotonic() < end:
        if check():
            return
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def stack(command, folder, check=True):
    done = subprocess.run([LAB_STACK, command, folder], capture_output=True, text=True)
    if check and done.returncode != 0:
        fail(f"lab_stack.sh {command}: {done.stdout}{done.stderr}")
    return done


def read_env(folder):
    env = {}
    with open(os.path.join(folder, "env")) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                env[key.strip()] = value.strip().strip("'\"")
    return env


class Database:
    def __init__(self, env):
        self.conninfo = env["LAB_OWNER_CONNINFO"]

    def query(self, sql):
        done = subprocess.run(["psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1",
                               "-d", self.conninfo, "-c", sql], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        return [row for row in done.stdout.splitlines() if row]

    def ids(self, station, kinds=("readings", "commands", "audit")):
        # Every message of a station the ingest stored, once per row it made.
        union = " UNION ALL ".join(f"SELECT id FROM {k} WHERE station = '{station}'" for k in kinds)
        return self.query(union)


class Bench:
    def __init__(self, root, number, broker_port):
        self.number = number
        self.station = f"bench-{number}"
        self.folder = os.path.join(root, self.station)
        os.makedirs(self.folder)
        self.link = os.path.join(self.folder, "line")
        self.outbox = os.path.join(self.folder, "outbox.sqlite")
        self.broker_port = broker_port
        self.sim = None
        self.bus = None
        self.log = os.path.join(self.folder, "bus.log")

    def start_sim(self):
        args = [ZTA_SIM, "--link", self.link]
        for address in range(1, ANALYZERS + 1):
            args += ["--analyzer", f"address={address},baud=19200,factory={self.number * 1000 + address}"]
        self.sim = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.sim.stdout.readline()
        if not first.startswith("port:"):
            fail(f"zta-sim of {self.station} did not start: {first!r}")

    def start_bus(self):
        addresses = ",".join(str(a) for a in range(1, ANALYZERS + 1))
        args = [ZTA_BUS, "poll", "--port", self.link, "--baud", "19200", "--address", addresses,
                "--fast", "--lab", f"mqtt://127.0.0.1:{self.broker_port}", "--lab-site", "lab",
                "--lab-station", self.station, "--lab-outbox", self.outbox]
        self.bus = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(self.log, "a"))

    def stop(self, how=signal.SIGTERM):
        for child in (self.bus, self.sim):
            if child and child.poll() is None:
                child.send_signal(how)
                try:
                    child.wait(60)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()

    def outbox_state(self):
        # (every message ever added, the ids still waiting); None while it cannot be read.
        try:
            db = sqlite3.connect(f"file:{self.outbox}?mode=ro", uri=True, timeout=5)
            try:
                row = db.execute("SELECT seq FROM sqlite_sequence WHERE name = 'outbox'").fetchone()
                waiting = {r[0] for r in db.execute("SELECT id FROM outbox")}
            finally:
                db.close()
        except sqlite3.Error:
            return None
        return (row[0] if row else 0), waiting


def main():
    os.environ["ZTA_LAB"] = ZTA_LAB
    root = tempfile.mkdtemp(prefix="zta-four-")
    os.chmod(root, 0o755)  # the servers run as nobody when the tests run as root
    lab = os.path.join(root, "lab")
    os.makedirs(lab)
    benches = []
    ok = False
    try:
        stack("start", lab)
        env = read_env(lab)
        db = Database(env)
        broker = int(env["MQPORT"])
        stack("lab-start", lab)

        benches = [Bench(root, n, broker) for n in range(1, BENCHES + 1)]
        for b in benches:
            b.start_sim()
            b.start_bus()

        def stored(b):
            rows = db.ids(b.station)
            return len(rows) if rows is not None else -1

        def progress(least):
            return lambda: all(stored(b) >= least for b in benches)

        def more_than(before):
            return lambda: all(stored(b) > before[b.station] for b in benches)

        def snapshot():
            return {b.station: max(stored(b), 0) for b in benches}

        wait_for("the first readings in the database", progress(20))

        for round_ in (1, 2):
            grown = {b.station: (b.outbox_state() or (0, set()))[0] for b in benches}
            stack("mq-kill", lab)
            # While the broker is away the outboxes keep filling.
            wait_for(f"the outboxes to grow with the broker killed ({round_})",
                     lambda: all((b.outbox_state() or (0, set()))[0] > grown[b.station] + 20
                                 for b in benches))
            before = snapshot()
            stack("mq-start", lab)
            wait_for(f"the ingest to go on after the broker's restart ({round_})", more_than(before))

        stack("pg-stop", lab)
        grown = {b.station: (b.outbox_state() or (0, set()))[0] for b in benches}
        wait_for("the outboxes to grow with the database down",
                 lambda: all((b.outbox_state() or (0, set()))[0] > grown[b.station] + 20
                             for b in benches))
        stack("pg-start", lab)
        before = snapshot()
        wait_for("the ingest to go on after the database's restart", more_than(before))

        second = benches[1]
        second.bus.send_signal(signal.SIGKILL)
        second.bus.wait()
        second.start_bus()
        before = snapshot()
        wait_for("the killed publisher to publish again", more_than(before))

        # About a minute in all: each bench has published a good share of readings.
        wait_for("three hundred readings of each bench in the database",
                 lambda: all(len(db.ids(b.station, ("readings",)) or []) >= 300 for b in benches))

        # Every publisher stops cleanly; what it had not seen acked stays in its outbox.
        for b in benches:
            b.stop()

        total = 0
        for b in benches:
            seq, waiting = b.outbox_state()
            rows = db.ids(b.station)
            if rows is None:
                fail("the database cannot be read")
            if len(rows) != len(set(rows)):
                fail(f"{b.station}: {len(rows) - len(set(rows))} messages stored twice")
            # Every message the outbox ever held is stored once, or still waits in it.
            accounted = set(rows) | waiting
            if len(accounted) != seq:
                fail(f"{b.station}: the outbox held {seq} messages, {len(rows)} stored, "
                     f"{len(waiting)} waiting")
            count = len(db.ids(b.station, ("readings",)) or [])
            if count < 300:
                fail(f"{b.station}: only {count} readings stored")
            total += count
            print(f"{b.station}: {seq} messages, {count} readings, none lost or doubled", flush=True)
        refused = db.query("SELECT count(*) FROM refused")
        if refused != ["0"]:
            fail(f"the ingest refused messages of the publishers: {refused}")
        print(f"four benches: {total} readings stored once each", flush=True)
        ok = True
    finally:
        for b in benches:
            b.stop(signal.SIGKILL)
        stack("stop", lab, check=False)
        if ok:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print("kept for a look:", root, flush=True)


main()
