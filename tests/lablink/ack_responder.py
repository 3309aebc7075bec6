#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Stands in for the lab's ingest in the tests: every message id seen on zta/+/+/+/+ is written
# to a file (one a line, duplicates too) and acked on its station's ack topic.
# usage: ack_responder.py PORT IDS_FILE [USER PASSWORD]
import json
import sys

import paho.mqtt.client as mqtt
from paho.mqtt.properties import Properties
from paho.mqtt.packettypes import PacketTypes

port, ids_path = int(sys.argv[1]), sys.argv[2]
out = open(ids_path, "a", buffering=1)


def on_connect(client, userdata, flags, rc, properties=None):
    client.subscribe("zta/+/+/+/+", qos=1)
    print("ready", flush=True)


def on_message(client, userdata, msg):
    try:
        doc = json.loads(msg.payload)
        mid = doc["id"]
    except (ValueError, KeyError, TypeError):
        return
    levels = msg.topic.split("/")
    out.write(f"{mid} {doc.get('kind')} {msg.topic}\n")
    client.publish("/".join(levels[:3]) + "/ack", json.dumps({"schema": 1, "ids": [mid]}), qos=1)


client = mqtt.Client(client_id="zta-test-responder", protocol=mqtt.MQTTv5)
client.on_connect = on_connect
client.on_message = on_message
client.reconnect_delay_set(min_delay=0.1, max_delay=1)
if len(sys.argv) > 4:
    client.username_pw_set(sys.argv[3], sys.argv[4])
props = Properties(PacketTypes.CONNECT)
props.SessionExpiryInterval = 3600
client.connect("127.0.0.1", port, keepalive=30, clean_start=False, properties=props)
client.loop_forever(retry_first_connection=True)
