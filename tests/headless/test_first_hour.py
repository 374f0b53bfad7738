#!/usr/bin/env python3
"""A new user's first hour with the headless watch, on a fresh home without a settings file.

- One language per run: the lines of a run with MQTT, of a run whose source and broker fail and
  of a configuration error, in English and in French, hold no word of the other language. The
  language follows the system's locale, and --language wins over it.
- A fresh watch saves evidence: alarm mode, a start delay of 1 s, said in the first line, and
  the MQTT event names its picture; armed is published once, and "connecting" comes first.
- Configuration errors end the watch at start: one line, no usage, exit status 78.
- A service from a build: the unit files in the program folder, --write-settings and
  --save-source, then the template's own command line watching the saved source.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "events"))
from e2e_support import Tally  # noqa: E402
import watch_support as ws  # noqa: E402

PROGRAM_DIR = sys.argv[1]
t = Tally()
check = t.check
ENGLISH = {"lang": "C.UTF-8", "name": "Anglais"}
FRENCH = {"lang": "fr_FR.UTF-8", "name": "Francais"}
# Words that only one of the two languages uses in the lines of a run. Names (the demo camera's,
# the program's), paths, URLs and the MQTT topics are the same in both and are not listed.
ONLY = {
    "Anglais": ["watching", "detection", "movement", "stopped", "pictures", "saved", "connection",
                "connecting", "connected", "published", "dropped", "trying", "cannot", "refused",
                "error", "analysis", "threshold", "ticks", "settings", "again", "malformed", "not found",
                "usage", "without", "options of", "folder", "seconds"],
    "Francais": ["surveillance", "détection", "mouvement", "arrêtée", "images", "enregistr", "connexion",
                 "connecté", "publiés", "perdus", "essai", "impossible", "refusée", "erreur", "analyse",
                 "seuil", "cycles", "réglages", "démarr", "mal formée", "introuvable", "utilisation", "sans",
                 "dossier", "secondes"],
}


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fresh_home(tmp, name):
    """A home with nothing of the program in it, and a copy of the program folder."""
    home = os.path.join(tmp, name)
    prog = os.path.join(home, "TorvDetect")
    shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                    ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
    return home, prog


def env_of(home, lang):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG=lang,
               LC_ALL=lang, LANGUAGE="")
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "LC_MESSAGES"):
        env.pop(k, None)
    return env


def run(prog, args, env, timeout=120):
    r = subprocess.run([os.path.join(prog, "TorvDetect")] + args, env=env, capture_output=True, text=True,
                       timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def one_language(language, text, what):
    """No word of the other language, and the language's own spacing before a colon ("cause :"
    in French, "cause:" in English). Option names (--analysis) and the program's name that starts
    a line of standard error ("TorvDetect: ", which the sound player's parent reads) are the same
    in both."""
    other = "Francais" if language == "Anglais" else "Anglais"
    text = re.sub(r"^TorvDetect: ", "", text, flags=re.M)
    lower = re.sub(r"--[a-z-]+", "", text.lower())
    stray = [w for w in ONLY[other] if w in lower]
    spacing = re.findall(r"\S: " if language == "Francais" else r" : ", text)
    check(not stray and not spacing,
          f"{language}: {what} holds no word of {other} (found {stray}) and no colon of it ({spacing})\n{text}")


def languages(tmp):
    broker = ws.Broker(tmp, name="first-hour")
    try:
        for lang in (ENGLISH, FRENCH):
            name = lang["name"]
            home, prog = fresh_home(tmp, "home-" + name)
            env = env_of(home, lang["lang"])
            pics = os.path.join(home, "pics")
            sub = ws.Subscriber(broker, [f"torvdetect/{name}/armed", f"torvdetect/{name}/event"])
            # A run with MQTT: connects, detects, saves, stops on SIGTERM.
            w = ws.Watcher(prog, ["--pictures", pics, "--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port),
                                  "--mqtt-id", name], env)
            saved = r"enregistrée .+\.bmp$" if name == "Francais" else r"saved .+\.bmp$"
            got = w.wait_for(saved, 1, 120)
            sub.sync()
            code = w.terminate()
            lines = w.lines()
            text = "\n".join(lines)
            print(text, flush=True)
            check(got and code == 0, f"{name}: a fresh watch saves a picture and stops on SIGTERM (exit {code})")
            first = lines[0] if lines else ""
            markers = ({"Anglais": ["alarm mode", "detection starts in 1 s", "no settings file"],
                        "Francais": ["mode alarme", "la détection démarre dans 1 s", "pas de fichier de réglages"]}
                       [name])
            check(all(m in first for m in markers), f"{name}: the first line says the defaults of a first run\n{first}")
            one_language(name, text, "a run with MQTT")
            connecting = [i for i, l in enumerate(lines) if "MQTT" in l and ("connecting" in l or "connexion à" in l)]
            connected = [i for i, l in enumerate(lines) if "MQTT" in l and ("connected" in l or "connecté" in l)]
            check(connecting and connected and connecting[0] < connected[0],
                  f"{name}: connecting is said before connected ({connecting}, {connected})")
            armed = [m[1] for m in sub.messages(f"torvdetect/{name}/armed")]
            check(armed[:1] == [b"ON"] and armed.count(b"ON") == 1,
                  f"{name}: armed is published once at start, ON ({armed})")
            events = [json.loads(m[1]) for m in sub.messages(f"torvdetect/{name}/event")]
            check(events and all(e.get("picture") for e in events),
                  f"{name}: the MQTT events name their pictures ({events[:2]})")
            sub.stop()

            # A run whose source and broker fail.
            code, out, err = run(prog, ["--headless", "--seconds", "30", "--source",
                                        f"rtsp://127.0.0.1:{closed_port()}/live", "--mqtt-host", "127.0.0.1",
                                        "--mqtt-port", str(closed_port())], env)
            print(out + err, flush=True)
            check(code == 1 and err.strip(), f"{name}: a source that refuses ends the watch with 1 (exit {code})")
            one_language(name, out + err, "a run whose source and broker fail")
            # Configuration errors, the source's own words among them.
            said = {"Anglais": ["", "malformed URL: no host", "file not found"],
                    "Francais": ["", "URL mal formée : sans hôte", "fichier introuvable"]}[name]
            for args, words in zip((["--mqtt-port", "0"], ["--source", "http:///live"],
                                    ["--source", "file:///nonexistent/clip.mp4"]), said):
                code, out, err = run(prog, ["--headless"] + args, env)
                check(code == 78 and words in err and len(err.strip().splitlines()) == 1,
                      f"{name}: {args} ends with 78 in one line saying {words!r} ({code})\n{err}")
                one_language(name, out + err, f"the configuration error of {args}")
            # A settings file with a value that does not read: said, and the defaults apply.
            settings = os.path.join(home, ".config", "Torv Duruvoziruda", "TorvDetect v2.ini")
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "w") as f:
                f.write(f"[Torv - TorvDetect v2.0 - Config]\r\nLangue={name}\r\nSeuil=abc\r\n")
            code, out, err = run(prog, ["--headless", "--seconds", "1"], env)
            os.remove(settings)
            said = {"Anglais": f"settings: {settings} does not read (error 13)",
                    "Francais": f"réglages : {settings} ne se lit pas (erreur 13)"}[name]
            check(code == 0 and said in out, f"{name}: a settings file that does not read is said ({code})\n{out}{err}")
            one_language(name, out + err, "a run with a settings file that does not read")
            # The help.
            code, out, err = run(prog, ["--help"], env)
            head = {"Anglais": "Usage: TorvDetect", "Francais": "Utilisation : TorvDetect"}[name]
            check(code == 0 and out.startswith(head) and "--mqtt-password-file" in out and "--language" in out
                  and not re.search(r"\b(Opt|Arg)-", out) and not err,
                  f"{name}: --help prints every option with its words ({code})\n{out}{err}")
            one_language(name, out, "--help")

        # --language wins over the locale.
        home, prog = fresh_home(tmp, "home-choice")
        code, out, err = run(prog, ["--headless", "--language", "anglais", "--seconds", "2"], env_of(home, FRENCH["lang"]))
        check(code == 0 and out.split("  ", 1)[-1].startswith("watching with"),
              f"--language anglais speaks English under a French locale\n{out}{err}")
        code, out, err = run(prog, ["--help", "--language", "anglais"], env_of(home, FRENCH["lang"]))
        check(code == 0 and out.startswith("Usage: TorvDetect"), f"--help --language anglais is English\n{out}{err}")
        code, out, err = run(prog, ["--headless", "--language", "Klingon"], env_of(home, FRENCH["lang"]))
        check(code == 78 and "Anglais, Francais" in err and len(err.strip().splitlines()) == 1,
              f"an unknown --language is one line with the languages there are ({code})\n{err}")
    finally:
        broker.stop()


def configuration_errors(tmp):
    home, prog = fresh_home(tmp, "home-errors")
    env = env_of(home, ENGLISH["lang"])
    shared = os.path.join(home, "shared.pw")
    with open(shared, "w") as f:
        f.write("secret\n")
    os.chmod(shared, 0o644)
    bad_mask = os.path.join(home, "bad-mask.txt")
    with open(bad_mask, "w") as f:
        f.write("0 0 10\n")
    options = os.path.join(home, ".config", "Torv Duruvoziruda", "TorvDetect v2 options.ini")
    cases = [
        ("a port out of range", ["--mqtt-port", "0"], None, '--mqtt-port: 0 is out of range (from 1 to 65535)'),
        ("a password file others may read", ["--mqtt-host", "127.0.0.1", "--mqtt-password-file", shared], None,
         "may be read by others (mode 0644)"),
        ("a CA file that does not exist", ["--mqtt-host", "127.0.0.1", "--mqtt-cafile", "/nonexistent/ca.pem"], None,
         "The CA file /nonexistent/ca.pem does not exist."),
        ("a topic with a wildcard", ["--mqtt-topic", "home/#"], None, 'is not valid (a topic without + or #)'),
        ("a port of the options file", [], "[Options]\nMqttHost=127.0.0.1\nMqttPort=99999\n",
         "MqttPort: 99999 is out of range"),
        ("a mask", ["--mask", bad_mask], None, "line 1: a rectangle is four whole numbers"),
        ("a schedule", ["--schedule", "sometimes"], None, '--schedule: "sometimes" is not valid'),
        ("a schedule of the options file", [], "[Options]\nSchedule=never\n", "Schedule: \"never\" is not valid"),
        ("a source that is neither saved nor a file", ["--source", "Porch"], None,
         "--source Porch: no saved source has this name and no such file exists (saved sources: none)"),
        ("an rtsps CA file that does not exist", ["--source", "rtsps://127.0.0.1:1/live", "--ca-file", "/none.pem"],
         None, "The CA file /none.pem does not exist."),
    ]
    for what, args, file_text, said in cases:
        if file_text is not None:
            os.makedirs(os.path.dirname(options), exist_ok=True)
            with open(options, "w") as f:
                f.write(file_text)
        code, out, err = run(prog, ["--headless", "--seconds", "20"] + args, env)
        if file_text is not None:
            os.remove(options)
        lines = err.strip().splitlines()
        check(code == 78 and len(lines) == 1 and said in lines[0] and lines[0].startswith("TorvDetect: ")
              and "Usage" not in err and not out.strip(),
              f"{what}: one line and exit 78 (exit {code})\n{out}{err}")
    # Usage errors stay 2, in one line too.
    code, out, err = run(prog, ["--headless", "--no-such-option"], env)
    check(code == 2 and len(err.strip().splitlines()) == 1 and "--help" in err,
          f"an unknown option: one line that points to --help, exit 2 ({code})\n{err}")


def service_from_build(tmp):
    for unit in ("torvdetect-watch.service", "torvdetect-watch@.service"):
        check(os.path.isfile(os.path.join(PROGRAM_DIR, unit)), f"the build lays {unit} into the program folder")
    home, prog = fresh_home(tmp, "home-service")
    env = env_of(home, ENGLISH["lang"])
    port = closed_port()
    code, out, err = run(prog, ["--write-settings", "--language", "Anglais", "--delay", "2", "--threshold", "25",
                                "--mqtt-host", "127.0.0.1", "--mqtt-port", str(port),
                                "--source", f"rtsp://cam:s3cret@127.0.0.1:{port}/live", "--save-source", "Porch"], env)
    print(out + err, flush=True)
    folder = os.path.join(home, ".config", "Torv Duruvoziruda")
    check(code == 0 and "s3cret" not in out + err, f"--write-settings writes and ends (exit {code}), password hidden")
    with open(os.path.join(folder, "TorvDetect v2.ini"), encoding="latin-1") as f:
        ini = f.read()
    check("Langue=Anglais" in ini and "CAR=2" in ini and "Seuil=25" in ini, f"the settings file holds the values\n{ini}")
    with open(os.path.join(folder, "TorvDetect v2 options.ini")) as f:
        opts = f.read()
    check("MqttHost=127.0.0.1" in opts and f"MqttPort={port}" in opts, f"the options file holds MQTT\n{opts}")
    check(os.stat(os.path.join(folder, "TorvDetect sources.ini")).st_mode & 0o077 == 0,
          "the sources file is the owner's only")
    # The template's command line as systemd runs it for the instance Porch.
    with open(os.path.join(prog, "torvdetect-watch@.service")) as f:
        exec_line = next(l for l in f if l.startswith("ExecStart="))
    args = [a.replace("%h", home).replace("%I", "porch").replace("%H", "host")
            for a in exec_line[len("ExecStart="):].split()]
    args = [a.strip('"') for a in args]
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    out = r.stdout + r.stderr
    print(out, flush=True)
    check(r.returncode == 1 and f"127.0.0.1:{port}" in out and "threshold 25" in out and "MQTT" in out
          and "s3cret" not in out, f"the template watches the saved source with the written settings ({r.returncode})")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        languages(tmp)
        configuration_errors(tmp)
        service_from_build(tmp)


t.run(main)
