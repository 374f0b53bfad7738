#!/usr/bin/env python3
"""The headless watch's MQTT client against brokers of its own on 127.0.0.1, run as the built
program on the demo camera:

- how it ends: a clean stop sends DISCONNECT and one "offline", no last will; kill -9 the will;
- brokers it cannot reach, each said once with its cause and tried again until it connects: a
  broker down at start, a name that does not resolve yet, TLS with the wrong CA, a broker that
  accepts and never answers, a broker that stops answering while connected (drops by cause);
- arming and disarming: the switch in discovery, OFF stops pictures at once, ON starts detection
  after the start delay, a wrong payload changes nothing, and read-only MQTT ignores commands.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import watch_support as ws  # noqa: E402
from tls_front import make_certificates  # noqa: E402
from e2e_support import Tally  # noqa: E402

PROGRAM_DIR = sys.argv[1]
t = Tally()
check = t.check
CONNECTED = r"MQTT: connected to "
CANNOT = r"MQTT: cannot connect to "


def watch(tmp, args, car=1, prefix=None):
    env = ws.headless_env(ws.make_config(tmp, car=car, langue="Anglais"))
    return ws.Watcher(PROGRAM_DIR, args, env, prefix=prefix)


def mqtt_args(tmp, port, device, host="127.0.0.1"):
    return ["--mqtt-host", host, "--mqtt-port", str(port), "--mqtt-id", device, "--quiet-seconds", "2",
            "--pictures", os.path.join(tmp, "pics"), "--reserve-mib", "0"]


def payloads(sub, topic):
    return [m[1] for m in sub.messages(topic)]


def stopping(tmp):
    broker = ws.Broker(tmp)
    base = "torvdetect/stopper"
    sub = ws.Subscriber(broker, [base + "/availability"])
    w = watch(tmp, mqtt_args(tmp, broker.port, "stopper"))
    check(w.wait_for(CONNECTED) and ws.wait_until(lambda: b"online" in payloads(sub, base + "/availability"), 30),
          "the watch connects and says online")
    w.terminate()
    sub.sync()
    client = re.escape(f"stopper-{w.pid}")
    log = broker.log_text()
    check(payloads(sub, base + "/availability") == [b"online", b"offline"],
          f"a clean stop says offline once: {payloads(sub, base + '/availability')}")
    check(re.search(rf"Client {client} disconnected\.", log) and not re.search(rf"Client {client} closed", log),
          "the broker saw a DISCONNECT, so the last will is not sent")

    sub2 = ws.Subscriber(broker, [base + "/availability"])
    w = watch(tmp, mqtt_args(tmp, broker.port, "stopper"))
    check(w.wait_for(CONNECTED) and ws.wait_until(lambda: payloads(sub2, base + "/availability")[-1:] == [b"online"], 30),
          "a second watch connects")
    os.kill(w.pid, signal.SIGKILL)
    w.terminate()
    check(ws.wait_until(lambda: payloads(sub2, base + "/availability")[-1:] == [b"offline"], 30),
          "a watch killed outright is offline by its last will")
    sub2.sync()
    live = [m[1] for m in sub2.messages(base + "/availability") if not m[2]]
    check(live == [b"online", b"offline"], f"the will says offline once: {live}")
    sub.stop()
    sub2.stop()
    broker.stop()


def broker_down_at_start(tmp):
    broker = ws.Broker(tmp)
    broker.stop()
    w = watch(tmp, mqtt_args(tmp, broker.port, "late"))
    check(w.wait_for(CANNOT + r"127\.0\.0\.1:\d+: refused"), "a broker down at start is said with its cause")
    # Attempts at 1, 2 and 4 s have failed by now: still said once.
    check(w.wait_for("movement:", 6, 60), "detection goes on meanwhile")
    broker.start()
    check(w.wait_for(CONNECTED, 1, 90), "it connects once the broker is up, without a restart")
    check(len(w.lines(CANNOT)) == 1, f"the failure was said once: {w.lines(CANNOT)}")
    w.terminate()
    broker.stop()


def name_not_found_then_found(tmp):
    # The watch sees a hosts file of its own (a bind mount in a mount namespace of its own); the
    # broker's name is added to it while the watch runs.
    hosts = os.path.join(tmp, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n")
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        check(False, "a mount namespace can be made for the name test (unshare -m)")
        return
    broker = ws.Broker(tmp)
    name = "torv-broker.invalid"
    prefix = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
    w = watch(tmp, mqtt_args(tmp, broker.port, "named", host=name), prefix=prefix)
    check(w.wait_for(CANNOT + re.escape(name) + r":\d+: name not found"), "a name that does not resolve is said")
    with open(hosts, "a") as f:
        f.write(f"127.0.0.1 {name}\n")
    check(w.wait_for(CONNECTED + re.escape(name), 1, 90), "it connects once the name resolves, without a restart")
    w.terminate()
    broker.stop()


def tls_wrong_ca(tmp):
    certs = make_certificates(tmp)
    # As root mosquitto would read its key as the user mosquitto, which the test's folder keeps out.
    broker = ws.Broker(tmp, extra=f"cafile {certs['ca']}\ncertfile {certs['server']}\nkeyfile {certs['key']}\n"
                       "user root\n", name="tls")
    w = watch(tmp, mqtt_args(tmp, broker.port, "tls") + ["--mqtt-cafile", certs["other"]])
    check(w.wait_for(r"MQTT: connecting to 127\.0\.0\.1:\d+ with TLS"), "TLS is said")
    check(w.wait_for(CANNOT + r"127\.0\.0\.1:\d+: TLS: certificate not trusted"), "a certificate from another CA is said")
    check(ws.wait_until(lambda: len(re.findall(r"alert unknown ca", broker.log_text())) >= 3, 60),
          "and tried again and again")
    check(len(w.lines(CANNOT)) == 1 and w.proc.poll() is None, "said once; the watch runs on")
    w.terminate()
    w = watch(tmp, mqtt_args(tmp, broker.port, "tls") + ["--mqtt-cafile", certs["ca"]])
    check(w.wait_for(CONNECTED + r"127\.0\.0\.1:\d+, topics under torvdetect/tls/, read-only"),
          "with the right CA it connects; a CA file alone proves who the broker is, not who publishes: read-only")
    w.terminate()
    broker.stop()


def silent_broker(tmp):
    # A broker that accepts the connection and never says a word.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    held = []
    done = threading.Event()

    def accept():
        server.settimeout(0.5)
        while not done.is_set():
            try:
                held.append(server.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    keepalive = 5
    w = watch(tmp, mqtt_args(tmp, server.getsockname()[1], "silent") + ["--mqtt-keepalive", str(keepalive)])
    check(w.wait_for(r"MQTT: connecting to "), "the watch connects")
    began = time.monotonic()
    check(w.wait_for(CANNOT + rf"127\.0\.0\.1:\d+: no answer after {keepalive} s", 1, 60),
          "a broker that never answers is said")
    waited = time.monotonic() - began
    check(waited < keepalive + 20, f"within the keepalive ({waited:.1f} s for {keepalive} s)")
    check(ws.wait_until(lambda: len(held) >= 2, 60), "and tried again")
    w.terminate()
    done.set()
    thread.join(timeout=5)
    for s in held:
        s.close()
    server.close()


def stuck_broker(tmp):
    # A broker that stops answering while connected (SIGSTOP): the messages waiting for it pile
    # up to the limit, then the rest are dropped as such, not as "not connected".
    broker = ws.Broker(tmp)
    keepalive = 90  # 100 messages wait after about 40 s at the demo camera's pace
    w = watch(tmp, mqtt_args(tmp, broker.port, "stuck") + ["--mqtt-keepalive", str(keepalive)])
    check(w.wait_for(CONNECTED) and w.wait_for("movement:", 2, 60), "the watch connects and publishes")
    os.kill(broker.proc.pid, signal.SIGSTOP)
    began = time.monotonic()
    try:
        lost = w.wait_for(rf"MQTT: connection to 127\.0\.0\.1:\d+ lost: no answer after {keepalive} s", 1, 240)
        waited = time.monotonic() - began
    finally:
        os.kill(broker.proc.pid, signal.SIGCONT)
    check(lost and waited < keepalive + 20, f"a broker that stops answering is left within the keepalive ({waited:.0f} s)")
    check(w.wait_for(CONNECTED, 2, 90), "and connected again once it answers")
    check(re.search(r"\d+ messages dropped while the broker did not acknowledge them", w.lines(CONNECTED)[-1]),
          f"drops while the broker was stuck are said as such: {w.lines(CONNECTED)[-1]}")
    w.terminate()
    check(re.search(r"MQTT messages published, \d+ dropped \(\d+ while the broker could not be reached, [1-9]\d* "
                    r"while it did not acknowledge them", w.lines("stopped")[-1]),
          f"the last line counts drops by cause: {w.lines('stopped')[-1]}")
    broker.stop()


def arming(tmp):
    broker = ws.Broker(tmp)
    base = "torvdetect/armer"
    command = base + "/armed/set"
    sub = ws.Subscriber(broker, [base + "/#", "homeassistant/#"])
    delay = 3
    # A user name alone proves nothing: read-only.
    w = watch(tmp, mqtt_args(tmp, broker.port, "armer") + ["--mqtt-user", "cam"], car=delay)
    check(w.wait_for(CONNECTED + r".*read-only"), "a user name without a password leaves MQTT read-only")
    w.terminate()
    # A password file (the broker authenticated the client) makes commands on by default.
    pw = os.path.join(tmp, "mqtt.pass")
    with open(pw, "w") as f:
        f.write("armer-password\n")
    os.chmod(pw, 0o600)
    w = watch(tmp, mqtt_args(tmp, broker.port, "armer") + ["--mqtt-user", "cam", "--mqtt-password-file", pw],
              car=delay)
    check(w.wait_for(r"watching with .*, MQTT to 127\.0\.0\.1:\d+, commands from the broker on "
                     r"torvdetect/armer/armed/set"), "the first line says commands are on")
    check(w.wait_for(CONNECTED + r".*commands on torvdetect/armer/armed/set"), "commands are on with a password file")
    check(ws.wait_until(lambda: sub.messages("homeassistant/switch/armer/armed/config"), 30),
          "discovery sends a switch")
    found = sub.messages("homeassistant/switch/armer/armed/config")
    switch = json.loads(found[-1][1]) if found else {}
    motion = sub.messages("homeassistant/binary_sensor/armer/motion/config")
    motion = json.loads(motion[-1][1]) if motion else {}
    check(switch.get("command_topic") == command and switch.get("state_topic") == base + "/armed"
          and switch.get("availability_topic") == base + "/availability"
          and switch.get("device") == motion.get("device") and switch.get("device"),
          f"the switch: command and state topics, on the motion sensor's device: {switch}")
    check(ws.wait_until(lambda: payloads(sub, base + "/armed")[-1:] == [b"ON"], 30), "armed at start is said")
    check(w.wait_for(r"saved .+\.bmp$", 2, 60), "pictures while armed")

    broker.publish(command, "OFF")
    check(w.wait_for(r"MQTT: detection stopped by the command OFF"), "OFF is said")
    after_off = len(w.lines("movement:"))
    check(ws.wait_until(lambda: payloads(sub, base + "/armed")[-1:] == [b"OFF"], 30), "the state says OFF")
    for bad in ("on", "ARM\n\x01"):
        broker.publish(command, bad)
    check(w.wait_for(r"MQTT: ignored the command 'on' on torvdetect/armer/armed/set"), "a wrong payload is said")
    time.sleep(2)  # four ticks of a watch that would still run
    check(len(w.lines("movement:")) == after_off, "no movement is looked for after OFF, nor after wrong payloads")
    check(len(w.lines(r"MQTT: ignored")) == 1 and not w.lines(r"detection armed"),
          "wrong payloads change nothing and are said once")
    check(all(re.match(r"[ -~]*$", line) for line in w.lines()), "a payload's control characters are not printed")

    armed_at = time.monotonic()
    broker.publish(command, "ON")
    check(w.wait_for(rf"MQTT: detection armed by the command ON, it starts in {delay} s"), "ON is said")
    check(w.wait_for("detection started", 2), "detection starts again")
    started_after = time.monotonic() - armed_at
    check(started_after >= delay - 0.5, f"after the start delay ({started_after:.1f} s for {delay} s)")
    check(ws.wait_until(lambda: payloads(sub, base + "/armed")[-1:] == [b"ON"], 30), "the state says ON")
    check(w.wait_for("movement:", after_off + 2, 60), "pictures again")
    broker.publish(command, "off")
    moved = len(w.lines("movement:"))
    check(w.wait_for("movement:", moved + 2, 60) and len(w.lines(r"detection stopped by")) == 1,
          "a wrong payload while armed changes nothing")
    w.terminate()
    sub.stop()

    # Read-only: no credentials, no TLS. The switch gives way to a sensor; OFF does nothing.
    sub = ws.Subscriber(broker, [base + "/#", "homeassistant/#"])
    w = watch(tmp, mqtt_args(tmp, broker.port, "armer"))
    check(w.wait_for(r"watching with .*, MQTT to 127\.0\.0\.1:\d+, read-only: commands need a password file"),
          "the first line says MQTT is read-only")
    check(w.wait_for(CONNECTED + r".*read-only"), "without a password file MQTT is read-only")
    check(ws.wait_until(lambda: sub.messages("homeassistant/binary_sensor/armer/armed/config"), 30),
          "discovery sends an armed sensor")
    sub.sync()
    check(payloads(sub, "homeassistant/switch/armer/armed/config")[-1:] == [b""], "and removes the switch")
    check(w.wait_for("movement:", 2, 60), "detection runs")
    broker.publish(command, "OFF")
    moved = len(w.lines("movement:"))
    check(w.wait_for("movement:", moved + 3, 60), "OFF changes nothing")
    check(not w.lines(r"detection stopped by") and payloads(sub, base + "/armed")[-1:] == [b"ON"],
          "nothing is said and the state stays ON")
    w.terminate()
    sub.stop()
    broker.stop()


def main():
    only = sys.argv[2:]
    for part in (stopping, broker_down_at_start, name_not_found_then_found, tls_wrong_ca, silent_broker,
                 stuck_broker, arming):
        if only and part.__name__ not in only:
            continue
        tmp = tempfile.mkdtemp(prefix="torv-mqtt-")
        try:
            print("--", part.__name__, flush=True)
            part(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


t.run(main)
