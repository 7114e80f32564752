#!/usr/bin/env python3
"""The reports of the terminal front end (daily, weekly, monthly, projects,
sessions, day) run as a user runs them, on a small log tree with two
projects, two branches, two weeks and two months. Their figures are checked
against the receipts the same program lists; CSV is read back with the csv
module, JSON with the json module; tables are drawn on pseudo-terminals of
several widths. Usage: report_test.py TALLYQUILL"""

import csv
import fcntl
import io
import json
import os
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import tty
import unittest
from collections import defaultdict
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from zoneinfo import ZoneInfo

TALLYQUILL = None

ALPHA = "/home/dana/src/alpha"
BETA = "/home/dana/src/beta"
CLAUDE_MODEL = "claude-sonnet-4-5-20250929"


def claude_rows(session, prompts):
    """A Claude Code transcript: each prompt (time, folder, branch, text,
    input tokens) answered by one model call a second later."""
    lines = []
    for n, (when, folder, branch, text, tokens) in enumerate(prompts):
        base = {"sessionId": session, "cwd": folder, "gitBranch": branch, "userType": "external", "isSidechain": False}
        stamp = lambda t: t.strftime("%Y-%m-%dT%H:%M:%S.000Z")
        lines.append({**base, "type": "user", "uuid": f"{session}-u{n}", "timestamp": stamp(when),
                      "message": {"role": "user", "content": text}})
        lines.append({**base, "type": "assistant", "uuid": f"{session}-a{n}", "parentUuid": f"{session}-u{n}",
                      "timestamp": stamp(when + timedelta(seconds=1)),
                      "message": {"id": f"{session}-m{n}", "role": "assistant", "model": CLAUDE_MODEL,
                                  "usage": {"input_tokens": tokens, "output_tokens": 50,
                                            "cache_read_input_tokens": 1000}}})
    return "".join(json.dumps(line) + "\n" for line in lines)


def codex_rows(session, when, folder, branch, text, tokens):
    """A Codex session of one turn; without a folder its meta row names none."""
    def row(kind, payload, seconds):
        stamp = (when + timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
        return json.dumps({"timestamp": stamp, "type": kind, "payload": payload}) + "\n"
    meta = {"id": session}
    if folder:
        meta["cwd"] = folder
    if branch:
        meta["git"] = {"branch": branch, "commit_hash": "abc123"}
    usage = {"input_tokens": tokens, "cached_input_tokens": 0, "output_tokens": 40, "total_tokens": tokens + 40}
    return (row("session_meta", meta, 0) + row("turn_context", {"turn_id": "t1", "model": "gpt-5", "cwd": folder or ""}, 0)
            + row("event_msg", {"type": "user_message", "message": text, "turn_id": "t1"}, 0)
            + row("event_msg", {"type": "token_count", "turn_id": "t1",
                                "info": {"total_token_usage": usage, "last_token_usage": usage}}, 1)
            + row("event_msg", {"type": "task_complete", "turn_id": "t1"}, 2))


def utc(*fields):
    return datetime(*fields, tzinfo=timezone.utc)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_logs(root):
    claude = os.path.join(root, "claude", "projects")
    # The first session moves to another branch between its two prompts.
    write(os.path.join(claude, "-home-dana-src-alpha", "c1.jsonl"), claude_rows("c1", [
        (utc(2025, 11, 28, 10, 0), ALPHA, "main", "start the parser", 2000),
        (utc(2025, 11, 28, 10, 5), ALPHA, "feature", "now the tests", 3000)]))
    # Half an hour before midnight UTC: the next day in Berlin.
    write(os.path.join(claude, "-home-dana-src-beta", "c2.jsonl"), claude_rows("c2", [
        (utc(2025, 12, 2, 23, 30), BETA, "main", "late fix", 5000)]))
    write(os.path.join(claude, "-home-dana-src-alpha", "c3.jsonl"), claude_rows("c3", [
        (utc(2025, 12, 9, 9, 0), ALPHA, "feature", "refactor, then \"ship\"", 7000)]))
    codex = os.path.join(root, "codex", "sessions", "2025")
    # A Sunday: its week depends on the day weeks start.
    write(os.path.join(codex, "11", "30", "rollout-x1.jsonl"),
          codex_rows("x1", utc(2025, 11, 30, 12, 0), BETA, "main", "explain the ledger", 40000))
    # No folder in the session's meta row.
    write(os.path.join(codex, "12", "08", "rollout-x2.jsonl"),
          codex_rows("x2", utc(2025, 12, 8, 8, 0), None, None, "what changed?", 90000))


def environment(root, **extra):
    env = {"HOME": os.path.join(root, "home"), "XDG_DATA_HOME": os.path.join(root, "xdg"),
           "CODEX_HOME": os.path.join(root, "codex"), "CLAUDE_CONFIG_DIR": os.path.join(root, "claude"),
           "PATH": "/usr/bin:/bin", "TZ": "UTC", "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8"}
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


class Reports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        make_logs(cls.root)
        cls.ledger = os.path.join(cls.root, "receipts.json")
        listed = cls.run_tq(["receipts", "--json", "--all"])
        assert listed.returncode == 0, listed.stderr
        cls.receipts = json.loads(listed.stdout, parse_float=Decimal)["receipts"]
        assert len(cls.receipts) == 6, listed.stdout

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def run_tq(cls, args, **env):
        return subprocess.run([TALLYQUILL, *args, "--store", cls.ledger], capture_output=True, text=True,
                              env=environment(cls.root, **env), stdin=subprocess.DEVNULL, timeout=120)

    def report(self, args, **env):
        run = self.run_tq(args, **env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return run.stdout

    # What the reports should show, from the receipts alone.
    def expected(self, key, zone="UTC"):
        groups = defaultdict(lambda: {"prompts": 0, "tokens": 0, "usd": Decimal(0)})
        for r in self.receipts:
            k = key(r, datetime(2001, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=float(r["date"])),
                    ZoneInfo(zone))
            if k is None:
                continue
            g = groups[k]
            g["prompts"] += 1 if "prompt" in r else 0
            for m in r["models"]:
                t = m["tokens"]
                g["tokens"] += t["input"] + t["cacheRead"] + t["cacheWrite"] + t["output"]
                g["usd"] += m.get("equivalentUSD", Decimal(0))
        return dict(groups)

    @staticmethod
    def figures(f):
        return {"prompts": f["prompts"], "tokens": f["tokens"], "usd": f["usd"]}

    def test_each_report_sums_the_receipts_in_json_csv_and_table(self):
        day = lambda r, t, z: t.astimezone(z).date()
        monday = lambda r, t, z: (lambda d: (d - timedelta(days=d.weekday())).isoformat())(day(r, t, z))
        sunday = lambda r, t, z: (lambda d: (d - timedelta(days=(d.weekday() + 1) % 7)).isoformat())(day(r, t, z))
        project = lambda r, t, z: os.path.basename(r["project"]) if "project" in r else "unknown project"
        cases = [
            # command, JSON rows, key member, expected key of a receipt, extra arguments, zone
            ("daily", "days", "date", lambda r, t, z: day(r, t, z).isoformat(), [], "UTC"),
            ("daily", "days", "date", lambda r, t, z: day(r, t, z).isoformat(), ["--timezone", "Europe/Berlin"],
             "Europe/Berlin"),
            ("weekly", "weeks", "week", monday, ["--start-of-week", "monday"], "UTC"),
            ("weekly", "weeks", "week", sunday, ["--start-of-week", "Sun"], "UTC"),
            ("monthly", "months", "month", lambda r, t, z: day(r, t, z).isoformat()[:7], [], "UTC"),
            ("projects", "projects", "project", project, [], "UTC"),
            ("sessions", "sessions", "sessionID", lambda r, t, z: r["sessionID"], [], "UTC"),
            ("daily", "days", "date", lambda r, t, z: day(r, t, z).isoformat() if "2025-12-01" <= day(r, t, z).isoformat() <= "2025-12-08" else None,
             ["--since", "20251201", "--until", "2025-12-08"], "UTC"),
            ("projects", "projects", "project", lambda r, t, z: "alpha" if r.get("project") == ALPHA else None,
             ["--project", "alpha"], "UTC"),
            ("sessions", "sessions", "sessionID", lambda r, t, z: r["sessionID"] if "project" not in r else None,
             ["--project", "unknown project"], "UTC"),
        ]
        for command, rows, member, key, extra, zone in cases:
            with self.subTest(command=command, extra=extra):
                want = self.expected(key, zone)
                total = {"prompts": sum(g["prompts"] for g in want.values()),
                         "tokens": sum(g["tokens"] for g in want.values()),
                         "usd": sum((g["usd"] for g in want.values()), Decimal(0))}

                report = json.loads(self.report([command, "--json", *extra]), parse_float=Decimal)
                got = {r[member]: self.figures(r["total"]) for r in report[rows]}
                self.assertEqual(got, want)
                self.assertEqual(self.figures(report["totals"]["total"]), total)
                keys = [r[member] for r in report[rows]]
                if command == "projects":
                    self.assertEqual(keys, sorted(keys, key=lambda k: -want[k]["usd"]))
                elif command != "sessions":
                    self.assertEqual(keys, sorted(keys))

                table = list(csv.reader(io.StringIO(self.report([command, "--csv", *extra]), newline="")))
                header, body, last = table[0], table[1:-1], table[-1]
                self.assertIn("usd", header)
                column = header.index("session" if member == "sessionID" else member)
                self.assertEqual(last[0], "Total")
                csv_rows = {row[column]: {"prompts": int(row[header.index("prompts")]),
                                          "tokens": int(row[header.index("tokens")]),
                                          "usd": Decimal(row[header.index("usd")])} for row in body}
                self.assertEqual(csv_rows, want)
                self.assertEqual(Decimal(last[header.index("usd")]), total["usd"])

                # The table: its headers, a line per row, a rule and the total.
                text = self.report([command, *extra]).splitlines()
                heading = {"days": "Date", "weeks": "Week", "months": "Month", "projects": "Project",
                           "sessions": "Start"}[rows]
                first = next(i for i, line in enumerate(text) if line.startswith(heading)) + 1
                self.assertEqual(set(text[-2]), {"-"}, text)
                self.assertEqual(len(text) - 2 - first, len(want), text)
                self.assertTrue(text[-1].startswith("Total"), text)

    def test_breakdown_lines_add_up_to_their_row(self):
        for command, rows in [("daily", "days"), ("projects", "projects"), ("sessions", "sessions")]:
            with self.subTest(command=command):
                report = json.loads(self.report([command, "--json", "--breakdown"]), parse_float=Decimal)
                for row in report[rows] + [report["totals"]]:
                    self.assertEqual(sum(m["tokens"] for m in row["models"]), row["total"]["tokens"])
                    self.assertEqual(sum(m["usd"] for m in row["models"]), row["total"]["usd"])
                # CSV: each model line repeats its row's keys and names its model.
                table = list(csv.DictReader(io.StringIO(self.report([command, "--csv", "--breakdown"]), newline="")))
                models = [r for r in table if r["model"]]
                self.assertEqual({r["model"] for r in models}, {CLAUDE_MODEL, "gpt-5"})
                self.assertTrue(all(r["prompts"] == "" for r in models))
                text = self.report([command, "--breakdown"])
                self.assertIn(CLAUDE_MODEL, text)

    def test_sessions_show_where_they_began(self):
        report = json.loads(self.report(["sessions", "--json", "--timezone", "Europe/Berlin"]))
        by_id = {s["sessionID"]: s for s in report["sessions"]}
        self.assertEqual([s["sessionID"] for s in report["sessions"]], ["c1", "x1", "c2", "x2", "c3"])
        self.assertEqual(by_id["c1"]["start"], "2025-11-28T11:00:00+01:00")
        self.assertEqual((by_id["c1"]["project"], by_id["c1"]["branch"], by_id["c1"]["folder"]), ("alpha", "main", ALPHA))
        self.assertEqual((by_id["x1"]["provider"], by_id["x1"]["project"], by_id["x1"]["branch"]), ("codex", "beta", "main"))
        self.assertEqual(by_id["x2"]["project"], "unknown project")
        self.assertNotIn("folder", by_id["x2"])
        self.assertNotIn("branch", by_id["x2"])
        self.assertEqual(by_id["c1"]["total"]["prompts"], 2)

    def test_day_as_json_and_csv(self):
        day = json.loads(self.report(["day", "2025-11-28", "--json"]), parse_float=Decimal)
        self.assertEqual(day["date"], "2025-11-28")
        self.assertEqual([(p["time"], p["project"], p["branch"]) for p in day["prompts"]],
                         [("2025-11-28T10:00:00Z", "alpha", "main"), ("2025-11-28T10:05:00Z", "alpha", "feature")])
        self.assertEqual(day["total"]["tokens"], sum(p["tokens"] for p in day["prompts"]))
        self.assertEqual(day["total"]["usd"], sum(p["usd"] for p in day["prompts"]))
        self.assertEqual([m["model"] for m in day["models"]], [CLAUDE_MODEL])
        rows = list(csv.DictReader(io.StringIO(self.report(["day", "2025-12-09", "--csv"]), newline="")))
        self.assertEqual([(r["prompt"], r["folder"], r["branch"]) for r in rows],
                         [("refactor, then \"ship\"", ALPHA, "feature")])
        # The filter leaves the other project's prompt of the day out.
        other = json.loads(self.report(["day", "2025-12-09", "--json", "--project", "beta"]))
        self.assertEqual(other["prompts"], [])
        listed = self.report(["receipts", "--all", "--project", "beta"]).splitlines()
        self.assertEqual(len(listed), 2, listed)

    def test_weeks_start_on_the_locales_first_day(self):
        weeks = {"en_US.UTF-8": ["2025-11-23", "2025-11-30"], "de_DE.UTF-8": ["2025-11-24"],
                 "en_GB.UTF-8": ["2025-11-24"]}
        for lang, starts in weeks.items():
            with self.subTest(lang=lang):
                report = json.loads(self.report(["weekly", "--json", "--until", "2025-11-30"], LANG=lang, LC_ALL=None))
                self.assertEqual([w["week"] for w in report["weeks"]], starts)

    def on_terminal(self, args, columns, **env):
        master, slave = pty.openpty()
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        child = subprocess.Popen([TALLYQUILL, *args, "--store", self.ledger], stdout=slave, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, env=environment(self.root, **env))
        os.close(slave)
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the child closed its side
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        err = child.stderr.read().decode()
        child.stderr.close()
        self.assertEqual(child.wait(), 0, err)
        return out.decode()

    def test_tables_fit_the_terminal(self):
        for command in ["daily", "weekly", "monthly", "projects", "sessions"]:
            piped = self.report([command, "--breakdown"])
            for columns in [60, 80, 120, 200]:
                with self.subTest(command=command, columns=columns):
                    text = self.on_terminal([command, "--breakdown"], columns)
                    lines = text.splitlines()
                    rule = next(i for i, line in enumerate(lines) if set(line) == {"-"})
                    self.assertTrue(lines[rule + 1].startswith("Total"), text)
                    for line in lines:
                        self.assertLessEqual(len(line), columns, line)
                    # Each provider's own columns only in the wide layout.
                    if command != "sessions":
                        self.assertEqual("Claude Code" in lines[0], columns >= 100, text)
                    if columns == 200:
                        self.assertEqual(text, piped)
        # COLUMNS, when set, is the width.
        narrow = self.on_terminal(["daily"], 200, COLUMNS="70")
        self.assertTrue(all(len(l) <= 70 for l in narrow.splitlines()))
        self.assertNotIn("Codex", narrow)

    def test_amounts_line_up_on_the_decimal_point(self):
        text = self.report(["sessions"]).splitlines()
        body = [l for l in text[1:] if set(l) != {"-"}]
        points = {l.rindex(".") for l in body}
        self.assertEqual(len(points), 1, "\n".join(text))
        self.assertGreater(len({len(l) for l in body}), 1, "amounts of one width show nothing")

    def test_bad_arguments_exit_2_before_any_import(self):
        hint = "Run 'tallyquill --help' for usage.\n"
        cases = [
            (["weekly", "--since", "2025-13-01"],
             "tallyquill: error: invalid --since \"2025-13-01\": expected a date as YYYY-MM-DD or YYYYMMDD\n"),
            (["projects", "--since", "20251210", "--until", "20251201"],
             "tallyquill: error: --since 2025-12-10 is after --until 2025-12-01\n"),
            (["sessions", "--timezone", "Mars/Olympus"],
             "tallyquill: error: unknown time zone 'Mars/Olympus': expected an IANA name such as Europe/Berlin\n"),
            (["day", "2025-12-01", "--timezone", "Nowhere"],
             "tallyquill: error: unknown time zone 'Nowhere': expected an IANA name such as Europe/Berlin\n"),
            (["weekly", "--start-of-week", "funday"],
             "tallyquill: error: invalid --start-of-week \"funday\": expected a day such as monday or sunday\n"),
            (["monthly", "--json", "--csv"], "tallyquill: error: --json excludes --csv\n" + hint),
            (["projects", "--bogus"], "tallyquill: error: unknown option '--bogus'\n" + hint),
            (["sessions", "extra"], "tallyquill: error: unexpected argument 'extra'\n" + hint),
        ]
        with tempfile.TemporaryDirectory() as other:
            ledger = os.path.join(other, "receipts.json")
            for args, err in cases:
                with self.subTest(args=args):
                    run = subprocess.run([TALLYQUILL, *args, "--store", ledger], capture_output=True, text=True,
                                         env=environment(self.root), stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (2, "", err))
                    self.assertFalse(os.path.exists(ledger))


if __name__ == "__main__":
    TALLYQUILL = sys.argv.pop(1)
    unittest.main(verbosity=1)
