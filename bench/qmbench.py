#!/usr/bin/python3
"""Helpers for bench/run.sh (standard library plus pyftpdlib for the FTP server).

Subcommands:
  freeport                       print a free TCP port on 127.0.0.1
  ftpd ROOT PORTFILE             serve ROOT read-only to anonymous users on 127.0.0.1
                                 (port chosen by the kernel, written to PORTFILE; passive
                                 data ports are ephemeral ports on the same loopback address)
  logsum LOG OFFSET              sum the access-log lines written after byte OFFSET:
                                 prints "REQUESTS BYTES_SENT BODY_BYTES_SENT"
  conns LOG OFFSET               count the distinct connections of the access-log lines written
                                 after byte OFFSET (the first field is nginx's $connection)
  default-sigint CMD [ARG...]    exec CMD with SIGINT restored to its default action
                                 (background jobs of a script start with SIGINT ignored)
  table RAW.tsv                  print the markdown results table for the raw run records
"""

import os
import signal
import socket
import statistics
import sys

MIB = 1024 * 1024


def cmd_freeport(_args):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    print(s.getsockname()[1])
    s.close()
    return 0


def cmd_ftpd(args):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.log import config_logging
    from pyftpdlib.servers import FTPServer

    root, portfile = args
    config_logging(level=logging.WARNING)
    auth = DummyAuthorizer()
    auth.add_anonymous(root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = auth
    Handler.banner = "bench ftp ready"
    Handler.passive_ports = None  # kernel-chosen ports on the control connection's address
    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 512
    server.max_cons_per_ip = 0

    def stop(_sig, _frm):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.address[1])
    os.rename(tmp, portfile)
    server.serve_forever(timeout=1.0, handle_exit=True)
    return 0


def cmd_logsum(args):
    path, offset = args[0], int(args[1])
    reqs = sent = body = 0
    with open(path, "rb") as f:
        f.seek(offset)
        for line in f:
            parts = line.split()
            if len(parts) < 4:
                continue
            try:
                s, b = int(parts[-2]), int(parts[-1])
            except ValueError:
                continue
            reqs += 1
            sent += s
            body += b
    print(reqs, sent, body)
    return 0


def cmd_conns(args):
    path, offset = args[0], int(args[1])
    seen = set()
    with open(path, "rb") as f:
        f.seek(offset)
        for line in f:
            parts = line.split()
            if parts:
                seen.add(parts[0])
    print(len(seen))
    return 0


def cmd_default_sigint(args):
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.execvp(args[0], args)


# ---------------------------------------------------------------------------------------
# results table

def fmt(v, digits=2):
    if v is None:
        return "—"
    if v >= 100:
        return "%.0f" % v
    if v >= 10:
        return "%.1f" % v
    return ("%." + str(digits) + "f") % v


def mib(n):
    return n / MIB


def read_raw(path):
    """Raw records: tab-separated key=value fields, one run per line."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            rec = {}
            for field in line.split("\t"):
                k, _, v = field.partition("=")
                rec[k] = v
            rows.append(rec)
    return rows


def num(rec, key):
    v = rec.get(key, "")
    try:
        return float(v)
    except ValueError:
        return None


def median_of(runs, key):
    vals = [num(r, key) for r in runs]
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def cmd_table(args):
    rows = read_raw(args[0])
    # Groups keep the order in which they first appear.
    groups = {}
    order = []
    for r in rows:
        key = (r.get("scen", "?"), r.get("title", ""), r.get("conns", ""), r.get("tool", "?"))
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(r)

    # aria2c's median wall time per scenario and connection count, the reference for ratios.
    ref = {}
    for key in order:
        scen, _title, conns, tool = key
        if tool == "aria2c":
            ok = [r for r in groups[key] if r.get("status") == "ok"]
            ref[(scen, groups[key][0].get("ref") or conns)] = median_of(ok, "wall")

    out = []
    out.append("| Scenario | Tool | Conns | Runs OK | Wall s | CPU s | Peak RSS MiB | MiB/s "
               "| Speed vs aria2c | Notes |")
    out.append("|---|---|---|---|---|---|---|---|---|---|")
    any_fail = False
    for key in order:
        scen, title, conns, tool = key
        runs = groups[key]
        first = runs[0]
        if first.get("status") == "skip":
            out.append("| %s %s | %s | %s | — | — | — | — | — | — | %s |"
                       % (scen, title, tool, conns or "—", first.get("note", "skipped")))
            continue
        ok = [r for r in runs if r.get("status") == "ok"]
        bad = [r for r in runs if r.get("status") != "ok"]
        if bad:
            any_fail = True
            reasons = sorted({r.get("status", "?") for r in bad})
            okcol = "**FAIL** %d/%d (%s)" % (len(ok), len(runs), ", ".join(reasons))
        else:
            okcol = "%d/%d" % (len(ok), len(runs))
        wall = median_of(ok, "wall")
        cpu_vals = [num(r, "user") + num(r, "sys") for r in ok
                    if num(r, "user") is not None and num(r, "sys") is not None]
        cpu = statistics.median(cpu_vals) if cpu_vals else None
        rss = median_of(ok, "rss_kb")
        rss = rss / 1024 if rss is not None else None
        size = num(first, "bytes")
        rate = mib(size) / wall if (size and wall) else None
        notes = []
        if first.get("note"):
            notes.append(first["note"])
        limit = num(first, "limit")
        n = num(first, "conns")
        if limit and n and rate is not None and scen != "E":
            notes.append("%.0f%% of %d x limit" % (100 * rate * MIB / (limit * n), n))
        maxspeed = num(first, "maxspeed")
        if maxspeed and size and wall:
            notes.append("%.0f B/s, %.1f%% of the limit" % (size / wall, 100 * size / wall / maxspeed))
        files = num(first, "files")
        if files and wall:
            notes.append("%.0f files/s" % (files / wall))
        if scen == "E" and ok:
            refetch = median_of(ok, "refetched")
            body = median_of(ok, "refetched_body")
            before = median_of(ok, "before_kill")
            reqs = median_of(ok, "requests")
            if refetch is not None:
                notes.append("re-fetched %.2f MiB (%.1f%% of file; body only %.2f MiB)"
                             % (mib(refetch), 100 * refetch / size, mib(body or 0)))
            if before is not None:
                notes.append("%.1f MiB sent before the stop" % mib(before))
            if reqs is not None:
                notes.append("%d requests" % reqs)
            if first.get("tool", "").endswith("(SIGINT)"):
                sw = median_of(ok, "stop_wall")
                if sw is not None:
                    notes.append("first run exited %.2f s after its start (signal at %s s)"
                                 % (sw, first.get("stop_after", "?")))
            stops = sorted({r.get("stop_exit", "") for r in ok} - {""})
            if stops:
                notes.append("exit at stop: %s" % ",".join(stops))
        ratio = None
        if scen not in ("E", "F") and wall:
            r = ref.get((scen, first.get("ref") or conns))
            if r:
                ratio = r / wall
        out.append("| %s %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            scen, title, tool, conns or "—", okcol, fmt(wall), fmt(cpu), fmt(rss, 1),
            fmt(rate, 1) if scen != "E" else "—",
            ("%.2f" % ratio) if ratio else "—", "; ".join(notes)))
    print("\n".join(out))
    return 1 if any_fail else 0


def main(argv):
    cmds = {
        "freeport": cmd_freeport,
        "ftpd": cmd_ftpd,
        "logsum": cmd_logsum,
        "conns": cmd_conns,
        "default-sigint": cmd_default_sigint,
        "table": cmd_table,
    }
    if len(argv) < 2 or argv[1] not in cmds:
        sys.stderr.write(__doc__)
        return 2
    return cmds[argv[1]](argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
