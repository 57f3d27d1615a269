#!/usr/bin/env python3
"""The control API of dyrex through a real HTTP client, while px8sim plays
the PX-8 on the line.

Usage: api_test.py DYREX PX8SIM DYREXKIT SCENARIO

Each scenario starts px8sim, which starts dyrex on a pseudo-terminal with
--library on a scratch folder and --control on a free loopback port, and
feeds px8sim its requests one script line at a time through its standard
input, so that each PX-8 request and each HTTP request happen in a known
order. Requests are sent with expect=any (or a data= check) and their
result read from px8sim's line about them.

  Swap      a mount posted while the PX-8 reads without pause takes effect
            between two exchanges: every READ before it returns the old
            disk, every READ after it the new one, none fails. After the
            swap a WRITE is refused as write-protected and leaves the image
            as it was; once the PX-8 has read the directory, writes land.
            The events stream tells the mount and the guard.
  Drives    eject refused within two seconds of a write (busy) and done with
            force; protect on and off; a read-only mount.
  Library   new, upload, download, rename, delete; the files of an image
            (put, get, erase, check), which the PX-8 then reads through the
            line; a mounted folder drive's files, with its write guard.
  State     the mounts come back after a restart from dyrex-mounts.json, and
            images on the command line win over it.
  Refusals  a table of bad requests, each answered with its 4xx and error
            word while the library's files and the drives stay exactly as
            they were.
  Token     on 0.0.0.0 every request needs the token from the state folder,
            by header or by the login's cookie; the token file is private.
  Reserved  dyrex's own files in the library (the record of mounts, the
            token file when the state folder is the library) are no disks.

Ends with 0 when the scenario holds, 1 otherwise, 77 when this dyrex has no
control API.
"""

import fcntl
import hashlib
import http.client
import json
import os
import queue
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

DYREX = PX8SIM = DYREXKIT = None
DISK = 327680
RECORD = 128


def record_offset(track, sector):
    return (track * 64 + sector - 1) * RECORD


def flat_image(path, fill):
    with open(path, "wb") as f:
        f.write(bytes([fill]) * DISK)


def record_of(path, track, sector):
    with open(path, "rb") as f:
        f.seek(record_offset(track, sector))
        return f.read(RECORD)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def snapshot(folder):
    """Every file below folder with a digest of its bytes: what a refusal
    must leave as it is."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
        for name in dirs:
            found[os.path.relpath(os.path.join(top, name), folder) + "/"] = "folder"
    return found


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return "%d %s" % (self.status, self.body[:300].decode(errors="replace"))


class Rig:
    """px8sim driving dyrex, and an HTTP client of dyrex's control port."""

    def __init__(self, work, library, images=(), address="127.0.0.1", env=None):
        self.work, self.library, self.images = work, library, list(images)
        self.address, self.port = address, free_port()
        self.env = dict(os.environ, **(env or {}))
        self.env.setdefault("STATE_DIRECTORY", os.path.join(work, "state"))
        os.makedirs(self.env["STATE_DIRECTORY"], exist_ok=True)
        self.token = None
        self.number = 0
        self.proc = None
        # READs whose data= check failed on purpose (the other disk's bytes),
        # which make px8sim end with status 1 and nothing else may.
        self.differed = 0

    # --- the line ---------------------------------------------------------

    def start(self):
        self.log = os.path.join(self.work, "server-%d.log" % self.port)
        command = [PX8SIM, "--dyrex", DYREX, "--server-log", self.log, "script", "-", "--",
                   "--library", self.library, "--control", "%s:%d" % (self.address, self.port)]
        self.proc = subprocess.Popen(command + self.images, cwd=self.work, env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.output = queue.Queue()
        self.said = []
        threading.Thread(target=self._read, daemon=True).start()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("dyrex did not start: %s" % self.story())
            try:
                self.get("/api/status")
                return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError("dyrex did not answer on port %d: %s" % (self.port, self.story()))

    def _read(self):
        for text in self.proc.stdout:
            self.said.append(text)
            self.output.put(text)
        self.output.put(None)

    def story(self):
        log = open(self.log, errors="replace").read() if os.path.exists(self.log) else ""
        return "px8sim said:\n%s\ndyrex's log:\n%s" % ("".join(self.said), log)

    def send(self, text):
        """Sends one request line to px8sim; its number."""
        self.number += 1
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.number

    def result(self, number, timeout=30):
        """px8sim's verdict on request `number`: its result code (ERR_OK,
        ERR_WRITEP, ...), or "differs: ..." when a data= check failed."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                text = self.output.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if text is None:
                break
            m = re.match(r"(px8sim: )?line (\d+): .*: (.*?)\.?$", text.rstrip("\n"))
            if not m or int(m.group(2)) != number:
                continue
            if m.group(1):
                return "differs: " + m.group(3)
            return m.group(3).split(",")[0]
        raise AssertionError("px8sim gave no result for request %d: %s" % (number, self.story()))

    def request(self, text):
        return self.result(self.send(text))

    def read_directory(self, drive="d"):
        """The PX-8 logging a disk in: every record of the directory."""
        return [self.request("read %s 4 %d expect=any" % (drive, s)) for s in range(1, 17)]

    def stop(self):
        """Ends the script, so px8sim stops dyrex; both must end cleanly."""
        if self.proc is None:
            return
        self.proc.stdin.close()
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("px8sim and dyrex did not end: %s" % self.story())
        finally:
            self.proc = None
        complaints = [t for t in self.said if t.startswith("px8sim: ")]
        meant = status == 1 and len(complaints) == self.differed > 0 and \
            all("the record differs" in t for t in complaints)
        if status != 0 and not meant:
            raise AssertionError("px8sim ended with status %d: %s" % (status, self.story()))

    # --- HTTP -------------------------------------------------------------

    def call(self, method, path, body=None, headers=None, change=None):
        """One request on a connection of its own. Changes carry the
        request header unless change=False; a dict body goes as JSON;
        headers replace the ones made here."""
        sent = {"Host": "127.0.0.1:%d" % self.port}
        if change if change is not None else method in ("POST", "PUT", "DELETE"):
            sent["X-Dyrex-Request"] = "1"
        if self.token:
            sent["Authorization"] = "Bearer " + self.token
        if isinstance(body, dict):
            body = json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        sent.update(headers or {})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=15)
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            response = connection.getresponse()
            return Answer(response.status, dict(response.getheaders()), response.read())
        finally:
            connection.close()

    def get(self, path, **kw):
        return self.call("GET", path, **kw)

    def status(self):
        answer = self.get("/api/status")
        assert answer.status == 200, answer
        return answer.json()

    def media(self):
        """What each drive holds, without its counters and times."""
        keys = ("drive", "kind", "served", "read_only", "name", "library_name", "write_guard")
        return [{k: d.get(k) for k in keys} for d in self.status()["drives"]]

    def drive(self, letter):
        return next(d for d in self.status()["drives"] if d["drive"] == letter)

    def drive_when(self, letter, holds, timeout=2.0):
        """The drive's status once holds(status) is true, or as it is at the
        time-out. dyrex publishes the status as an exchange ends, which is a
        moment after px8sim has its answer (the last ACK and EOT are still on
        the line), so a status asked for at once may not show it yet."""
        deadline = time.monotonic() + timeout
        while True:
            d = self.drive(letter)
            if holds(d) or time.monotonic() > deadline:
                return d
            time.sleep(0.01)

    def mount(self, letter, name, read_only=False):
        return self.call("POST", "/api/drives/%s/mount" % letter, {"name": name, "read_only": read_only})

    def eject(self, letter, force=False):
        return self.call("POST", "/api/drives/%s/eject" % letter, {"force": force})


def quote(name):
    return urllib.parse.quote(name, safe="")


class Scenario(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dyrex-api.")
        self.library = os.path.join(self.work, "library")
        os.mkdir(self.library)
        self.rigs = []

    def tearDown(self):
        try:
            for rig in self.rigs:
                rig.stop()
        finally:
            shutil.rmtree(self.work, ignore_errors=True)

    def rig(self, images=(), **kw):
        rig = Rig(self.work, self.library, images, **kw)
        self.rigs.append(rig)
        return rig.start()

    def restart(self, rig, images=(), **kw):
        rig.stop()
        self.rigs.remove(rig)
        return self.rig(images, **kw)

    def lib(self, name):
        return os.path.join(self.library, name)

    def kit(self, *args):
        subprocess.run([DYREXKIT, *args], cwd=self.library, check=True, capture_output=True)

    def expect(self, answer, status, error=None):
        """The answer's status (200: any success where the API names none)
        and error word."""
        if status == 200 and answer.status in (200, 204):
            return
        self.assertEqual(answer.status, status, answer)
        if error is not None:
            self.assertEqual(answer.json().get("error"), error, answer)


class Swap(Scenario):
    def test_swap_between_exchanges_and_the_write_guard(self):
        flat_image(self.lib("a.img"), 0xAA)
        flat_image(self.lib("b.img"), 0xBB)
        flat_image(self.lib("c.img"), 0xCC)
        rig = self.rig(["a.img", "c.img"])  # names without a path: from the library
        events = EventStream(rig)
        d = rig.drive("d")
        self.assertEqual((d["kind"], d["write_guard"]), ("flat", False), d)
        # A drive served from the start has no guard.
        self.assertEqual(rig.request("write e 6 1 fill=11 expect=any"), "ERR_OK")
        self.assertEqual(record_of(self.lib("c.img"), 6, 1), b"\x11" * RECORD)

        # The PX-8 reads on and on; the mount is posted in the middle. Each
        # READ must bring back one disk or the other, whole, in one switch.
        seen, mounted, stop = [], [], threading.Event()

        def reads():
            sector, after = 0, 0
            while after < 10:
                after += 1 if stop.is_set() else 0
                sector = sector % 64 + 1
                seen.append(rig.request("read d 10 %d data=fill:AA" % sector))

        reader = threading.Thread(target=reads)
        reader.start()
        while len(seen) < 20 and reader.is_alive():
            time.sleep(0.005)
        mounted.append(rig.mount("d", "b.img"))
        stop.set()
        reader.join(60)
        self.expect(mounted[0], 200)
        kinds = ["a" if s == "ERR_OK" else "b" if "0xbb, expected 0xaa" in s else s for s in seen]
        rig.differed = kinds.count("b")
        self.assertRegex("".join(k if len(k) == 1 else "?" for k in kinds), r"^a{20,}b{10,}$", seen)

        # A WRITE straight after the swap: refused, nothing written.
        d = rig.drive("d")
        self.assertEqual((d["library_name"], d["write_guard"]), ("b.img", True), d)
        self.assertEqual(rig.request("write d 6 1 fill=22 expect=any"), "ERR_WRITEP")
        self.assertEqual(record_of(self.lib("b.img"), 6, 1), b"\xbb" * RECORD)
        # CTRL-C on the PX-8: the directory read again; then writes land.
        self.assertEqual(set(rig.read_directory()), {"ERR_OK"})
        self.assertFalse(rig.drive_when("d", lambda d: not d["write_guard"])["write_guard"])
        self.assertEqual(rig.request("write d 6 1 fill=22 expect=any"), "ERR_OK")
        self.assertEqual(record_of(self.lib("b.img"), 6, 1), b"\x22" * RECORD)
        self.assertGreaterEqual(rig.drive_when("d", lambda d: d["writes"] >= 1)["writes"], 1)

        kinds = events.kinds(["mount", "guard"])
        self.assertIn(("mount", "d"), kinds)
        self.assertIn(("guard", "d", "off"), kinds)
        self.assertLess(kinds.index(("mount", "d")), kinds.index(("guard", "d", "off")), kinds)


class EventStream:
    """GET /api/events read on a thread of its own, from the start."""

    def __init__(self, rig):
        self.events = []
        self.connection = http.client.HTTPConnection("127.0.0.1", rig.port, timeout=60)
        headers = {"Host": "127.0.0.1:%d" % rig.port}
        if rig.token:
            headers["Authorization"] = "Bearer " + rig.token
        self.connection.request("GET", "/api/events", headers=headers)
        self.response = self.connection.getresponse()
        assert self.response.status == 200, self.response.status
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.response:
                if line.startswith(b"data:"):
                    self.events.extend(json.loads(line[5:]).get("events", []))
        except (OSError, ValueError, http.client.HTTPException):
            pass

    def kinds(self, wanted, settle=1.5):
        """(kind, drive[, text]) of the events of the wanted kinds so far,
        after the stream's folding had time to send them."""
        time.sleep(settle)
        out = []
        for e in list(self.events):
            if e.get("kind") in wanted:
                key = (e["kind"], e.get("drive"))
                out.append(key + (e["text"],) if e["kind"] == "guard" else key)
        return out


class Drives(Scenario):
    def test_eject_protect_and_read_only(self):
        self.kit("-b", "a.img")
        self.kit("-b", "b.img")
        rig = self.rig(["a.img"])
        self.assertEqual(rig.request("write d 6 1 fill=33 expect=any"), "ERR_OK")
        # Written a moment ago: not ejected without force, and told why.
        busy = rig.eject("d")
        self.expect(busy, 409, "busy")
        self.assertRegex(busy.json()["message"], r"\d+ ms")
        self.assertEqual(rig.drive("d")["library_name"], "a.img")
        self.expect(rig.eject("d", force=True), 200)
        self.assertEqual(rig.drive("d")["kind"], "empty")
        self.assertEqual(record_of(self.lib("a.img"), 6, 1), b"\x33" * RECORD)
        # An image may be changed by dyrexkit once it is ejected.
        self.kit("-c", "a.img")

        self.expect(rig.mount("d", "a.img"), 200)
        rig.read_directory()
        self.expect(rig.call("POST", "/api/drives/d/protect", {"on": True}), 200)
        self.assertTrue(rig.drive("d")["read_only"])
        self.assertEqual(rig.request("write d 6 1 fill=44 expect=any"), "ERR_WRITEP")
        self.expect(rig.call("POST", "/api/drives/d:/protect", {"on": False}), 200)
        self.assertEqual(rig.request("write d 6 1 fill=44 expect=any"), "ERR_OK")
        self.assertEqual(record_of(self.lib("a.img"), 6, 1), b"\x44" * RECORD)

        self.expect(rig.mount("e", "b.img", read_only=True), 200)
        rig.read_directory("e")
        e = rig.drive_when("e", lambda d: not d["write_guard"])
        self.assertEqual((e["read_only"], e["write_guard"]), (True, False), e)
        self.assertEqual(rig.request("write e 6 1 fill=55 expect=any"), "ERR_WRITEP")
        self.assertEqual(rig.request("read e 6 1 data=fill:E5"), "ERR_OK")
        # The counters of each drive and of the line follow the requests.
        e = rig.drive_when("e", lambda d: (d["reads"], d["errors"] + d["writes"]) >= (17, 1))
        self.assertGreaterEqual((e["reads"], e["errors"] + e["writes"]), (17, 1), e)
        self.assertTrue(rig.status()["line"]["connected"])
        # Ejecting a drive the PX-8 only read needs no force.
        self.expect(rig.eject("e"), 200)


class Library(Scenario):
    def test_images_and_their_files(self):
        rig = self.rig()
        # A new blank image with an empty CP/M volume.
        self.expect(rig.call("POST", "/api/library", {"name": "new.img", "kind": "flat"}), 201)
        self.expect(rig.call("POST", "/api/library", {"name": "new.d88", "kind": "d88"}), 201)
        self.assertEqual(os.path.getsize(self.lib("new.img")), DISK)
        names = {e["name"]: e for e in rig.get("/api/library").json()["library"]}
        self.assertEqual((names["new.img"]["kind"], names["new.d88"]["kind"]), ("flat", "d88"), names)

        # Files in an image that is not mounted: put, list, get, check.
        text = b"first line\nsecond line\n"
        base = "/api/library/new.d88/files/"
        put = rig.call("PUT", base + "NOTES.TXT?text=1", text)
        self.expect(put, 201)
        self.assertEqual(put.json()["file"]["name"], "NOTES.TXT")
        self.expect(rig.call("PUT", base + "PROG.COM?user=3", b"\xc3\x00\x01" * 100), 201)
        listing = rig.get(base[:-1]).json()
        self.assertEqual(sorted((f["name"], f["user"]) for f in listing["files"]),
                         [("NOTES.TXT", 0), ("PROG.COM", 3)], listing)
        self.assertIsNone(listing["mounted"])
        self.assertEqual(rig.get(base + "NOTES.TXT?text=1").body, text)
        raw = rig.get(base + "NOTES.TXT").body
        self.assertTrue(raw.startswith(b"first line\r\nsecond line\r\n\x1a"), raw)
        self.assertEqual(rig.get(base + "PROG.COM?user=3").body[:300], b"\xc3\x00\x01" * 100)
        self.expect(rig.call("PUT", base + "NOTES.TXT?text=1&replace=1", b"other\n"), 200)
        self.expect(rig.call("DELETE", base + "PROG.COM?user=3"), 200)
        self.assertEqual([f["name"] for f in rig.get(base[:-1]).json()["files"]], ["NOTES.TXT"])
        check = rig.call("POST", "/api/library/new.d88/check")
        self.expect(check, 200)
        self.assertEqual((check.json()["ok"], check.json()["problems"]), (True, []), check)

        # Mounted, the PX-8 reads the directory the API wrote; its files
        # are then the drive's, not the API's.
        flat = os.path.join(self.work, "flat.img")
        self.kit("--to-flat", flat, "new.d88")
        directory = record_of(flat, 4, 1).hex()
        self.expect(rig.mount("d", "new.d88"), 200)
        self.assertEqual(rig.request("read d 4 1 data=hex:" + directory), "ERR_OK")
        self.expect(rig.get(base[:-1]), 409, "mounted")
        self.expect(rig.call("PUT", base + "MORE.TXT", b"x"), 409, "mounted")
        self.expect(rig.call("DELETE", "/api/library/new.d88"), 409, "mounted")
        self.expect(rig.eject("d"), 200)

        # Download, upload, rename, delete.
        download = rig.get("/api/library/new.d88")
        self.expect(download, 200)
        self.assertEqual(download.body, open(self.lib("new.d88"), "rb").read())
        self.expect(rig.call("PUT", "/api/library/copy.d88", download.body), 201)
        self.assertEqual(open(self.lib("copy.d88"), "rb").read(), download.body)
        self.expect(rig.call("POST", "/api/library/copy.d88/rename", {"to": "games.d88"}), 200)
        self.assertEqual(rig.get("/api/library/games.d88/files").json()["files"][0]["name"], "NOTES.TXT")
        self.expect(rig.call("DELETE", "/api/library/games.d88"), 200)
        self.assertFalse(os.path.exists(self.lib("games.d88")) or os.path.exists(self.lib("copy.d88")))
        self.assertEqual([n for n in os.listdir(self.library) if n.startswith(".")], [])

    def test_files_of_a_mounted_folder_drive(self):
        os.mkdir(self.lib("px8"))
        with open(self.lib("px8/old.txt"), "w") as f:
            f.write("old\n")
        rig = self.rig(["px8"])
        rig.read_directory()
        listing = rig.get("/api/library/px8/files").json()
        self.assertEqual(([f["name"] for f in listing["files"]], listing["mounted"]), (["OLD.TXT"], "d"), listing)
        self.expect(rig.call("PUT", "/api/library/px8/files/NEW.TXT", b"new file\n"), 201)
        self.assertTrue(os.path.exists(self.lib("px8/NEW.TXT")) or os.path.exists(self.lib("px8/new.txt")),
                        os.listdir(self.lib("px8")))
        # The medium changed under the PX-8: writes wait for CTRL-C.
        self.assertTrue(rig.drive("d")["write_guard"])
        self.assertEqual(rig.request("write d 6 1 fill=66 expect=any"), "ERR_WRITEP")
        rig.read_directory()
        self.assertFalse(rig.drive_when("d", lambda d: not d["write_guard"])["write_guard"])
        self.expect(rig.call("DELETE", "/api/library/px8/files/OLD.TXT"), 200)
        self.assertFalse(os.path.exists(self.lib("px8/old.txt")))


class State(Scenario):
    def test_mounts_come_back_after_a_restart(self):
        for name in ("a.img", "b.img", "c.img"):
            self.kit("-b", name)
        rig = self.rig()
        self.expect(rig.mount("d", "a.img"), 200)
        self.expect(rig.mount("e", "b.img", read_only=True), 200)
        self.expect(rig.mount("f", "c.img"), 200)
        self.expect(rig.eject("f"), 200)
        self.assertTrue(os.path.exists(self.lib("dyrex-mounts.json")))

        def drives(r):
            return [(d["drive"], d["library_name"], d["read_only"]) for d in r.status()["drives"]
                    if d["kind"] != "empty"]

        rig = self.restart(rig)
        self.assertEqual(drives(rig), [("d", "a.img", False), ("e", "b.img", True)])
        # Drives that come back at the start are the start's: no guard.
        self.assertEqual(rig.request("write d 6 1 fill=77 expect=any"), "ERR_OK")
        state = open(self.lib("dyrex-mounts.json"), "rb").read()
        # Images on the command line win, and leave the file as it was.
        rig = self.restart(rig, ["c.img"])
        self.assertEqual(drives(rig), [("d", "c.img", False)])
        self.assertEqual(open(self.lib("dyrex-mounts.json"), "rb").read(), state)


class Refusals(Scenario):
    def test_bad_requests_change_nothing(self):
        self.kit("-b", "a.img")
        self.kit("-b", "held.img")
        self.kit("-b", "full.img")
        self.kit("-w", "a.img", self._host_file("NOTES.TXT", b"notes\n"))
        big = self._host_file("BIG.BIN", os.urandom(280 * 1024))
        self.kit("-w", "full.img", big)
        os.symlink(os.path.join(self.work, "outside.img"), self.lib("out.img"))
        flat_image(os.path.join(self.work, "outside.img"), 0)
        rig = self.rig(["a.img"])
        rig.read_directory()
        port = rig.port
        image = open(self.lib("held.img"), "rb").read()
        with open(self.lib("held.img"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            cases = [
                # (what, method, path, body, extra headers, status, error)
                ("traversal in a name", "GET", "/api/library/%2E%2E%2Fa.img", None, {}, 400, "name"),
                ("traversal in an upload", "PUT", "/api/library/..%2Fx.img", image, {}, 400, "name"),
                ("a path in a mount", "POST", "/api/drives/e/mount", {"name": "../library/held.img"}, {}, 400, "name"),
                ("a device name", "PUT", "/api/library/NUL.img", image, {}, 400, "name"),
                ("a link out of the library", "POST", "/api/drives/e/mount", {"name": "out.img"}, {}, 403, "outside"),
                ("an upload over 1 MiB", "PUT", "/api/library/big.img", b"\xe5" * (1024 * 1024 + 1), {}, 413, None),
                ("an upload that is no disk", "PUT", "/api/library/x.img", b"\xe5" * 1000, {}, 422, "format"),
                ("an upload over an image", "PUT", "/api/library/held.img", image, {}, 409, "exists"),
                ("another site's page", "POST", "/api/drives/d/eject", {"force": True},
                 {"Origin": "http://evil.example"}, 403, "origin"),
                ("a name pointed at loopback", "GET", "/api/status", None,
                 {"Host": "evil.example:%d" % port}, 403, "host"),
                ("a change by GET", "GET", "/api/drives/d/eject", None, {}, 405, "method"),
                ("a change without its header", "POST", "/api/drives/d/eject", {"force": True},
                 {"X-Dyrex-Request": None}, 403, "request-header"),
                ("an image another program holds", "POST", "/api/drives/e/mount", {"name": "held.img"}, {}, 409, "held"),
                ("files of a held image", "PUT", "/api/library/held.img/files/X.TXT", b"x", {}, 409, "held"),
                ("an image already mounted", "POST", "/api/drives/e/mount", {"name": "a.img"}, {}, 409, None),
                ("files of a mounted image", "PUT", "/api/library/a.img/files/X.TXT", b"x", {}, 409, "mounted"),
                ("deleting a mounted image", "DELETE", "/api/library/a.img", None, {}, 409, "mounted"),
                ("renaming a mounted image", "POST", "/api/library/a.img/rename", {"to": "b.img"}, {}, 409, "mounted"),
                ("a new image over another", "POST", "/api/library", {"name": "full.img", "kind": "flat"}, {}, 409,
                 "exists"),
                ("a file that exists", "PUT", "/api/library/full.img/files/BIG.BIN", b"x", {}, 409, "exists"),
                ("a file with no room", "PUT", "/api/library/full.img/files/MORE.BIN", os.urandom(20 * 1024), {},
                 507, "full"),
                ("a name CP/M cannot hold", "PUT", "/api/library/full.img/files/" + quote("A:B*.TXT"), b"x", {},
                 400, "cpm-name"),
                ("no such drive", "POST", "/api/drives/h/mount", {"name": "full.img"}, {}, 404, "drive"),
                ("no such image", "POST", "/api/drives/e/mount", {"name": "none.img"}, {}, 404, "not-found"),
                ("a body that is no JSON", "POST", "/api/drives/e/mount", b"{name", {}, 400, "body"),
            ]
            for what, method, path, body, headers, status, error in cases:
                with self.subTest(what):
                    before = (snapshot(self.library), rig.media())
                    change = False if "X-Dyrex-Request" in headers else None
                    headers = {k: v for k, v in headers.items() if v is not None}
                    answer = rig.call(method, path, body, headers, change=change)
                    self.assertEqual(answer.status, status, answer)
                    reply = answer.json()
                    if error is not None:
                        self.assertEqual(reply["error"], error, answer)
                    self.assertTrue(reply.get("message"), answer)
                    self.assertNotIn("Access-Control-Allow-Origin", answer.headers)
                    after = (snapshot(self.library), rig.media())
                    self.assertEqual(after, before)
        # The PX-8 was served all along.
        self.assertEqual(rig.request("read d 4 1 expect=any"), "ERR_OK")

    def _host_file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class Token(Scenario):
    def test_every_request_needs_the_token_off_loopback(self):
        self.kit("-b", "a.img")
        # The library is the state folder too, as in the drive box's unit.
        rig = self.rig(["a.img"], address="0.0.0.0", env={"STATE_DIRECTORY": self.library})
        token_file = self.lib("control.token")
        self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)
        self.assertIn(token_file, open(rig.log, errors="replace").read())
        token = open(token_file).read().strip()
        self.assertNotIn(token, open(rig.log, errors="replace").read())

        before = snapshot(self.library)
        for what, headers, error in [("no token", {}, "token-missing"),
                                     ("a wrong token", {"Authorization": "Bearer " + "0" * 64}, "token-wrong")]:
            with self.subTest(what):
                self.expect(rig.get("/api/status", headers=headers), 401, error)
                self.expect(rig.call("POST", "/api/drives/d/eject", {"force": True}, headers), 401, error)
        self.assertEqual(snapshot(self.library), before)

        rig.token = token
        self.assertEqual(rig.drive("d")["library_name"], "a.img")
        # A login gives a cookie that serves instead of the header.
        login = rig.call("POST", "/api/login", {"token": token})
        self.expect(login, 200)
        cookie = login.headers["Set-Cookie"].split(";")[0]
        rig.token = None
        self.expect(rig.get("/api/status", headers={"Cookie": cookie}), 200)


class Reserved(Scenario):
    def test_the_servers_own_files_are_no_disks(self):
        """The record of mounts, and the token file where the state folder is
        the library (as in the drive box's unit), are dyrex's own files: not
        listed as disks, not mounted, not changed through the API."""
        self.kit("-b", "a.img")
        rig = self.rig(address="0.0.0.0", env={"STATE_DIRECTORY": self.library})
        rig.token = open(self.lib("control.token")).read().strip()
        self.expect(rig.mount("d", "a.img"), 200)
        self.assertTrue(os.path.exists(self.lib("dyrex-mounts.json")))
        names = [e["name"] for e in rig.get("/api/library").json()["library"]]
        self.assertEqual(names, ["a.img"])
        for own in ("control.token", "dyrex-mounts.json"):
            with self.subTest(own):
                before = snapshot(self.library)
                self.assertEqual(rig.mount("e", own).status // 100, 4)
                self.assertEqual(rig.get("/api/library/" + own).status // 100, 4)
                self.assertEqual(rig.call("DELETE", "/api/library/" + own).status // 100, 4)
                self.assertEqual(rig.drive("e")["kind"], "empty")
                self.assertEqual(snapshot(self.library), before)


def has_control_api():
    usage = subprocess.run([DYREX, "-h"], capture_output=True, text=True).stdout
    return "--control" in usage and "--library" in usage


def main():
    global DYREX, PX8SIM, DYREXKIT
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    DYREX, PX8SIM, DYREXKIT = sys.argv[1:4]
    if not has_control_api():
        print("SKIPPED: this dyrex has no --library and --control yet.", file=sys.stderr)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[sys.argv[4]])
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
