#!/usr/bin/env python3
"""The headless watch left alone, run as the built program on the demo camera:

- picture numbers across a restart and with two watchers on one folder (nothing lost or
  overwritten, every file whole);
- a pictures folder that cannot be written (an unprivileged user, root ignores permissions), a
  program folder that cannot be written, and a full disk (a tiny tmpfs, where mount is
  permitted): one line each, saving resumes by itself;
- retention of the dated folders;
- MQTT against a mosquitto of its own: state, event, picture, availability and last will,
  discovery, a broker stopped and started again, a password file others may read.
"""
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import watch_support as ws  # noqa: E402
from e2e_support import Tally  # noqa: E402

PROGRAM_DIR = sys.argv[1]
t = Tally()
check = t.check
CANNOT = r"Pictures cannot be saved in "
AGAIN = r"Pictures are saved again in "


def whole_bmp(path):
    """True for a whole 24-bit bitmap of the views' size."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM" or len(data) < 54:
        return False
    size, = struct.unpack_from("<I", data, 2)
    width, height, _, bpp = struct.unpack_from("<iiHH", data, 18)
    return size == len(data) and (width, abs(height), bpp) == (325, 245, 24)


def pictures_in(folder):
    out = []
    for root, _, files in os.walk(folder):
        out += [os.path.join(root, f) for f in files]
    return sorted(out)


def number(path):
    return int(re.search(r"Intrus(\d+)\.bmp$", path).group(1))


def watch(tmp, args, user=None, env=None):
    return ws.Watcher(PROGRAM_DIR, args, env or ws.headless_env(ws.make_config(tmp)), user=user)


def numbering(tmp):
    pics = os.path.join(tmp, "pics")
    # Dated folders of older days: two of ours, one that holds a file of someone else.
    for name, files in (("01-01-2020", ["Intrus0.bmp", "Intrus1.bmp"]), ("01-02-2020", ["Intrus0.bmp"]),
                        ("01-03-2020", ["Intrus0.bmp", "notes.txt"])):
        os.makedirs(os.path.join(pics, name))
        for f in files:
            with open(os.path.join(pics, name, f), "w") as out:
                out.write("old")
    w = watch(tmp, ["--pictures", pics, "--keep-days", "2", "--reserve-mib", "0"])
    check(w.wait_for(r"saved .*Intrus2\.bmp$"), "a first run saves pictures")
    w.terminate()
    check(sorted(os.listdir(pics))[:1] == ["01-03-2020"] and len(w.lines("removed the pictures of")) == 2
          and not os.path.exists(os.path.join(pics, "01-01-2020")),
          "retention removed the old dated folders of the program, kept the one holding another file")
    first = w.saved()
    day = os.path.dirname(first[0])
    w = watch(tmp, ["--pictures", pics, "--reserve-mib", "0"])
    check(w.wait_for(r"saved .+\.bmp$", 3), "a second run on the same day saves pictures")
    w.terminate()
    second = w.saved()
    check(min(map(number, second)) > max(map(number, first)),
          f"after a restart numbering goes on above the earlier pictures ({max(map(number, first))} -> "
          f"{min(map(number, second))})")

    # Two watchers at once on one folder.
    a = watch(tmp, ["--pictures", pics, "--reserve-mib", "0"])
    b = watch(tmp, ["--pictures", pics, "--reserve-mib", "0"])
    check(a.wait_for(r"saved .+\.bmp$", 8, 90) and b.wait_for(r"saved .+\.bmp$", 8, 90), "two watchers at once save pictures")
    a.terminate()
    b.terminate()
    saved = first + second + a.saved() + b.saved()
    files = [p for p in pictures_in(day) if p.endswith(".bmp")]
    check(len(set(saved)) == len(saved) == len(files),
          f"no picture lost or overwritten: {len(saved)} saved, {len(set(saved))} names, {len(files)} files")
    check(all(whole_bmp(p) for p in files), "every picture is a whole bitmap")
    check(not [p for p in pictures_in(day) if not p.endswith(".bmp")], "no temporary file left behind")


def read_only(tmp):
    # The pictures folder belongs to root: nobody cannot make the day's folder in it.
    os.chmod(tmp, 0o755)
    cfg = ws.make_config(tmp)
    for root, dirs, _ in os.walk(cfg):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    os.chmod(cfg, 0o755)
    env = ws.headless_env(cfg)
    env["HOME"] = tmp
    pics = os.path.join(tmp, "locked")
    os.makedirs(pics, mode=0o755)
    w = ws.Watcher(PROGRAM_DIR, ["--pictures", pics, "--reserve-mib", "0"], env, user="nobody")
    check(w.wait_for(CANNOT), "a folder that cannot be written is said")
    check(w.wait_for(r"movement: .*not saved$", 4), "detection goes on without saving")
    lines = w.lines(CANNOT)
    check(len(lines) == 1 and "permission denied" in lines[0] and pics in lines[0],
          "said once, naming the folder and the cause: " + (lines[0] if lines else "nothing"))
    os.chmod(pics, 0o777)
    check(w.wait_for(AGAIN) and w.wait_for(r"saved .+\.bmp$", 2), "saving resumes by itself once the folder can be written")
    w.terminate()
    check(len(w.lines(CANNOT)) == 1 and len(w.lines(AGAIN)) == 1, "one line for each change of condition")
    check(not w.lines(r"error \d+"), "no error report")

    # A program folder nobody can write: the pictures go to the pictures folder, and it is said.
    env["XDG_PICTURES_DIR"] = os.path.join(tmp, "Pictures")
    os.makedirs(env["XDG_PICTURES_DIR"], mode=0o777)
    os.chmod(env["XDG_PICTURES_DIR"], 0o777)
    w = ws.Watcher(PROGRAM_DIR, ["--reserve-mib", "0"], env, user="nobody")
    where = os.path.join(env["XDG_PICTURES_DIR"], "Torv Detect") + "/"
    check(w.wait_for(r"saved .+\.bmp$"), "saves with a program folder it cannot write")
    w.terminate()
    check(any(("cannot be written: the pictures of alarm mode go to " + where) in line for line in w.lines()),
          "the watch says where the pictures go")
    check(w.saved() and all(p.startswith(where) and os.path.isfile(p) for p in w.saved()),
          "the pictures are in the user's pictures folder")


def full_disk(tmp):
    disk = os.path.join(tmp, "disk")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", disk],
                      capture_output=True).returncode != 0:
        print("note: mount is not permitted here; the full disk is left to the unit tests")
        return
    try:
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        w = watch(tmp, ["--pictures", disk, "--reserve-mib", "0"])
        check(w.wait_for(CANNOT) and w.wait_for(r"not saved$", 3), "a full disk is said, detection goes on")
        lines = w.lines(CANNOT)
        check(len(lines) == 1 and "the disk is full" in lines[0], "said once: " + (lines[0] if lines else ""))
        os.remove(filler)
        check(w.wait_for(AGAIN) and w.wait_for(r"saved .+\.bmp$", 2), "saving resumes once there is room")
        w.terminate()
        files = pictures_in(disk)
        check(files and all(p.endswith(".bmp") and whole_bmp(p) for p in files),
              f"no cut picture, no temporary file left ({len(files)} files)")
    finally:
        subprocess.run(["umount", "-l", disk])


def mqtt(tmp):
    broker = ws.Broker(tmp)
    english = ws.headless_env(ws.make_config(tmp, langue="Anglais"))

    def watch(tmp, args):
        return ws.Watcher(PROGRAM_DIR, args, english)

    base = "torvdetect/cam1"
    args = ["--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-id", "cam1",
            "--quiet-seconds", "2", "--pictures", os.path.join(tmp, "pics"), "--reserve-mib", "0"]

    # A broker that is not there yet when the watch starts.
    broker.stop()
    w = watch(tmp, args)
    check(w.wait_for(r"MQTT: connecting to 127\.0\.0\.1") and w.wait_for("movement:", 3),
          "the watch runs while the broker is away")
    broker.start()
    check(w.wait_for(r"MQTT: connected", 1, 90), "and connects once the broker is there")
    w.terminate()

    sub = ws.Subscriber(broker, ["torvdetect/#", "homeassistant/#"])
    w = watch(tmp, args)
    check(w.wait_for(r"MQTT: connected"), "the watch connects to the broker")
    check(ws.wait_until(lambda: sub.messages(base + "/motion") and sub.messages(base + "/motion")[-1][1] == b"OFF"
                        and b"ON" in [m[1] for m in sub.messages(base + "/motion")], 60),
          "motion ON while movement goes on, OFF after the quiet period")
    check(w.wait_for(r"saved .+\.bmp$", 3), "pictures saved")
    ws.wait_until(lambda: len(sub.messages(base + "/event")) >= 3, 20)
    events = [json.loads(m[1]) for m in sub.messages(base + "/event")]
    check(events and all(e["picture"] in w.saved() and e["regions"] and "col" in e["target"] and "T" in e["time"]
                         for e in events), "an event per picture: time, regions, target zone, picture path")
    pictures = sub.messages(base + "/picture")
    check(pictures and pictures[0][1][:2] == b"\xff\xd8" and pictures[0][1][-2:] == b"\xff\xd9",
          "the picture as JPEG on the picture topic")
    check([m[1] for m in sub.messages(base + "/availability")][-1:] == [b"online"], "availability online")
    sensor = sub.messages("homeassistant/binary_sensor/cam1/motion/config")
    camera = sub.messages("homeassistant/camera/cam1/picture/config")
    s = json.loads(sensor[0][1]) if sensor else {}
    c = json.loads(camera[0][1]) if camera else {}
    check(s.get("device_class") == "motion" and s.get("state_topic") == base + "/motion"
          and s.get("availability_topic") == base + "/availability",
          "discovery: a motion binary sensor")
    check(c.get("topic") == base + "/picture" and c.get("device") == s.get("device"),
          "discovery: a camera on the picture topic, same device")

    # The broker stopped and started again: detection goes on, events after the restart arrive.
    broker.stop()
    check(w.wait_for(r"MQTT: connection to 127\.0\.0\.1:\d+ lost"), "a lost broker is said")
    moved = len(w.lines("movement:"))
    check(w.wait_for("movement:", moved + 3, 60), "detection goes on while the broker is away")
    broker.start()
    check(w.wait_for(r"MQTT: connected", 2, 90), "it reconnects by itself")
    sub2 = ws.Subscriber(broker, [base + "/event", "homeassistant/#"])
    after = len(w.lines("movement:"))
    check(w.wait_for("movement:", after + 3, 60)
          and ws.wait_until(lambda: len(sub2.messages(base + "/event")) >= 3, 30), "events after the restart arrive")
    sub2.stop()
    # The broker kept nothing across its restart: discovery held for a subscriber that comes
    # now was sent again at the new connection, retained. (Subscribed after the events, which
    # follow the discovery: a subscriber made at the moment of the connection could see it
    # published live, and so not flagged as retained.)
    found = ws.Subscriber(broker, ["homeassistant/#"])
    # The motion sensor, the camera and (read-only MQTT) the armed sensor.
    discovery = {"homeassistant/binary_sensor/cam1/motion/config", "homeassistant/camera/cam1/picture/config",
                 "homeassistant/binary_sensor/cam1/armed/config"}
    check(ws.wait_until(lambda: {m[0] for m in found.messages() if m[2]} == discovery, 20),
          "discovery is sent again at the new connection, retained")
    found.stop()

    # The last will: the watch killed outright.
    will = ws.Subscriber(broker, [base + "/availability"])
    ws.wait_until(lambda: will.messages(), 10)
    os.kill(w.pid, signal.SIGKILL)
    w.terminate()
    check(ws.wait_until(lambda: [m[1] for m in will.messages()][-1:] == [b"offline"], 30),
          "a watch killed outright is offline by its last will")
    will.stop()

    # A clean stop says offline itself; a password file others can read is refused, never shown.
    secret = "s3cret-Pa55"
    pw = os.path.join(tmp, "mqtt.pass")
    with open(pw, "w") as f:
        f.write(secret + "\n")
    os.chmod(pw, 0o644)
    w = watch(tmp, args + ["--mqtt-user", "cam", "--mqtt-password-file", pw, "--seconds", "4"])
    w.proc.wait(timeout=60)
    w.terminate()
    check(any("may be read by others" in line and pw in line for line in w.lines()),
          "a password file others may read is refused")
    os.chmod(pw, 0o600)
    off = ws.Subscriber(broker, [base + "/availability"])
    w = watch(tmp, args + ["--mqtt-user", "cam", "--mqtt-password-file", pw])
    check(w.wait_for(r"MQTT: connected"), "with a private password file it connects")
    w.terminate()
    check(ws.wait_until(lambda: [m[1] for m in off.messages()][-1:] == [b"offline"], 20),
          "a clean stop leaves availability offline")
    check(not any(secret in line for line in w.lines()), "the password is never printed")
    off.stop()
    sub.stop()
    broker.stop()


def main():
    for part in (numbering, read_only, full_disk, mqtt):
        tmp = tempfile.mkdtemp(prefix="torv-events-")
        try:
            part(tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


t.run(main)
