"""What the media test servers share: their command line and how they say they are ready."""
import argparse
import os

import scene as scene_mod


def parse_arguments(doc, add_arguments=None):
    """The command line of a media server: answers the arguments and the scene they describe.

    add_arguments(parser), when given, adds the server's own options."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default 0: a free one)")
    ap.add_argument("--port-file", help="write the port to this file once listening")
    ap.add_argument("--user", help="require this user name (basic authentication)")
    ap.add_argument("--password", help="and this password")
    ap.add_argument("--watch-stdin", action="store_true", help="stop when stdin closes")
    scene_mod.add_arguments(ap)
    if add_arguments:
        add_arguments(ap)
    a = ap.parse_args()
    if (a.user is None) != (a.password is None):
        ap.error("--user and --password go together")
    return a, scene_mod.from_arguments(a)


def announce(port, port_file, urls):
    """Writes the port file (whole, by rename), then "PORT <n>" and one "URL <url>" line each."""
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, port_file)
    print(f"PORT {port}", flush=True)
    for url in urls:
        print(f"URL {url}", flush=True)
