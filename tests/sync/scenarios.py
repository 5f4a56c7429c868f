"""The sync scenarios, run against Radicale and Xandikos: ctdb sync on one side, the
phone (python3-caldav, plain HTTP for vCards, python3-vobject) on the other.

usage: scenarios.py CTDB radicale|xandikos [SCENARIO...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import davkit  # noqa: E402

CTDB = None
KEY = "PRAGMA key='q4u4-b7d7-h252';\nPRAGMA cipher_page_size=4096;\n"
ZERO = "上传新记录 0，下载新记录 0，上传修改 0，下载修改 0，删除服务器上 0，删除本机 0，冲突 0"


class Db:
    """One database with its own directory, synced with `server`."""

    def __init__(self, server, root):
        self.server = server
        self.dir = tempfile.mkdtemp(dir=root)
        self.pw = os.path.join(self.dir, "pw")
        with open(self.pw, "w") as f:
            f.write((server.password or "") + "\n")
        self.ctdb("init")

    def ctdb(self, *args, want=0, env=None):
        e = dict(os.environ, LC_ALL="C.UTF-8")
        e.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no keyring unless a test brings one
        e.update(env or {})
        r = subprocess.run([CTDB, *args, "--dir", self.dir], capture_output=True, text=True,
                           env=e, timeout=600)
        if want is not None and r.returncode != want:
            raise AssertionError(f"ctdb {' '.join(args)} -> {r.returncode}, want {want}\n"
                                 f"{r.stdout}{r.stderr}")
        return r

    def setup(self, *extra, url=None):
        return self.ctdb("sync", "setup", url or self.server.url, "--user", self.server.user,
                         "--password-file", self.pw, *extra)

    def sync(self, *extra, want=0):
        return self.ctdb("sync", "--password-file", self.pw, *extra, want=want)

    def sql(self, statements):
        r = subprocess.run(["sqlcipher", "-batch", os.path.join(self.dir, "ctsource.mdb")],
                           input=(KEY + ".timeout 10000\n.separator \x1f \x1e\n" + statements).encode(),
                           capture_output=True, check=True)
        out = r.stdout.decode()
        return [row.split("\x1f") for row in out.split("\x1e") if row.strip("\n")]

    def coll(self, kind):
        return self.sql(f"select url from sync_coll where kind='{kind}';")[0][0]

    def cards(self):
        rows = self.sql("select * from cardtab order by serno;")
        return sorted(tuple(r[2:]) + (decoded(r[1]),) for r in rows)

    def meetings(self):
        return sorted(tuple(r[1:]) for r in self.sql("select * from meet_tab;"))

    def diary(self):
        return dict((r[0], r[1]) for r in self.sql("select daily_date, daily_desc from daily_tab;"))

    def history(self, date):
        return [r[0] for r in self.sql(f"select daily_desc from daily_hist where daily_date='{date}';")]

    def import_file(self, table, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        self.ctdb("import", table, path)


def decoded(name):
    # The card name is stored coded; tests compare it through ctdb's export instead.
    return len(name)


def vcard(name, uid=None, extra=""):
    fam, given = name[0], name[1:]
    u = f"UID:{uid}\r\n" if uid else ""
    return (f"BEGIN:VCARD\r\nVERSION:3.0\r\n{u}FN:{name}\r\nN:{fam};{given};;;\r\n{extra}"
            "END:VCARD\r\n")


def vevent(uid, summary, start="20261210T090000", extra=""):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:{uid}\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:{start}\r\nSUMMARY:{summary}\r\n"
            f"{extra}END:VEVENT\r\nEND:VCALENDAR\r\n")


def vjournal(uid, date, text):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VJOURNAL\r\n"
            f"UID:{uid}\r\nDTSTAMP:20261201T000000Z\r\nDTSTART;VALUE=DATE:{date}\r\n"
            f"DESCRIPTION:{text}\r\nEND:VJOURNAL\r\nEND:VCALENDAR\r\n")


def fill(db, cards=3, meetings=3, diary=2):
    db.import_file("cards", "c.vcf", "".join(
        vcard(f"张{i}号", extra=f"TEL;TYPE=CELL:1390000{i:04d}\r\nORG:公司{i}\r\n")
        for i in range(cards)))
    ics = "".join(vevent(f"m{i}", f"会议{i}", f"202612{10 + i % 18:02d}T{8 + i % 10:02d}3000")
                  .replace("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\n", "")
                  .replace("END:VCALENDAR\r\n", "") for i in range(meetings))
    db.import_file("meetings", "m.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                   + ics + "END:VCALENDAR\r\n")
    import datetime
    db.sql("".join(f"insert into daily_tab values('{datetime.date(2026, 11, 1) + datetime.timedelta(i)}', "
                   f"'日记{i}');" for i in range(diary)))


def exported(db, table):
    path = os.path.join(db.dir, f"out-{table}.csv")
    if os.path.exists(path):
        os.remove(path)
    db.ctdb("export", table, path, "--format", "csv")
    with open(path, encoding="utf-8-sig") as f:
        lines = f.read().splitlines()
    # Without the serial number (the first column): two databases number differently.
    return sorted(",".join(line.split(",")[1:]) for line in lines[1:])


def same(a, b):
    for t in ("cards", "meetings"):
        assert exported(a, t) == exported(b, t), f"{t} differ"
    assert a.diary() == b.diary(), "diary differs"


def item_of(phone, coll, uid):
    for href in phone.listing(coll):
        etag, text = phone.get(href)
        if f"UID:{uid}" in text.replace("\r\n ", ""):
            return href, etag, text
    raise AssertionError(f"no item with UID {uid} in {coll}")


# ---------------------------------------------------------------- the scenarios

def first_sync_up(s, root):
    import vobject
    a = Db(s, root)
    # More of each kind than one upload batch (200) holds: three batches of cards.
    fill(a, cards=450, meetings=450, diary=50)
    a.setup()
    out = a.sync().stdout
    assert "上传新记录 950" in out, out
    phone = davkit.Phone(s)
    hrefs = sorted(phone.listing(a.coll("card")))
    assert len(hrefs) == 450
    names = set()
    for h in hrefs[::25]:
        card = vobject.readOne(phone.get(h)[1])
        assert card.version.value == "4.0" and card.uid.value, h
        names.add(card.fn.value)
    assert len(names) == 18 and all(n.startswith("张") for n in names), names
    assert len(phone.components(a.coll("meet"), "VEVENT")) == 450
    journals = phone.components(a.coll("diary"), "VJOURNAL")
    assert len(journals) == 50
    j = next(iter(journals.values()))
    assert j.dtstart.params.get("VALUE") == ["DATE"], j.dtstart
    assert ZERO in a.sync().stdout  # nothing twice


def two_databases_converge(s, root):
    a, b = Db(s, root), Db(s, root)
    fill(a)
    a.setup()
    a.sync()
    fill(b, cards=2, meetings=1, diary=0)
    b.sql("insert into daily_tab values('2026-12-01', 'B 的日记');")
    out = b.setup().stdout
    assert "新建了" not in out, out  # B finds A's collections by name
    b.sync()
    a.sync()
    same(a, b)
    for d in (a, b, a, b):
        assert ZERO in d.sync().stdout, "a sync after convergence changed something"


def phone_changes_reach_us(s, root):
    a = Db(s, root)
    fill(a, cards=2, meetings=1, diary=1)
    a.setup()
    a.sync()
    phone = davkit.Phone(s)
    cc, mc, dc = a.coll("card"), a.coll("meet"), a.coll("diary")
    phone.put(cc + "p1.vcf", vcard("李四", "p1", "TEL;TYPE=CELL:13811112222\r\n"), create=True)
    phone.add_event(mc, vevent("pe1", "手机上的会", "20261215T140000"))
    phone.add_journal(dc, vjournal("pj1", "20261205", "手机上写的"))
    out = a.sync().stdout
    assert "下载新记录 3" in out, out
    assert a.diary()["2026-12-05"] == "手机上写的"
    assert any("手机上的会" in m for m in map("|".join, a.meetings()))
    # changed and deleted on the phone
    href, etag, text = item_of(phone, cc, "p1")
    assert phone.put(href, text.replace("13811112222", "13899998888"), etag=etag)[0] in (201, 204)
    href, etag, _ = item_of(phone, mc, "pe1")
    assert phone.delete(href, etag) in (200, 204)
    out = a.sync().stdout
    assert "下载修改 1" in out and "删除本机 1" in out, out
    assert any("13899998888" in r for r in exported(a, "cards"))
    assert not any("手机上的会" in m for m in map("|".join, a.meetings()))


def local_changes_reach_phone(s, root):
    a = Db(s, root)
    fill(a, cards=3, meetings=3, diary=2)
    a.setup()
    a.sync()
    a.sql("update cardtab set mobile='13700000000' where serno=1;"
          "delete from cardtab where serno=2;"
          "update meet_tab set meet_addr='新地点' where meet_serno=1;"
          "update daily_tab set daily_desc='改过的日记' where daily_date='2026-11-01';")
    out = a.sync().stdout
    assert "上传修改 3" in out and "删除服务器上 1" in out, out
    phone = davkit.Phone(s)
    cards = phone.cards(a.coll("card"))
    assert len(cards) == 2
    assert any(t.value == "13700000000" for c in cards.values() for t in c.contents.get("tel", []))
    ev = phone.components(a.coll("meet"), "VEVENT")
    assert any(e.location.value == "新地点" for e in ev.values() if hasattr(e, "location"))
    js = phone.components(a.coll("diary"), "VJOURNAL")
    assert any(j.description.value == "改过的日记" for j in js.values())


def phone_extras_survive(s, root):
    """A PHOTO, a second mobile, BDAY, CATEGORIES, X- and a VALARM survive a local change."""
    a = Db(s, root)
    a.setup()
    phone = davkit.Phone(s)
    cc, mc = a.coll("card"), a.coll("meet")
    extras = ("TEL;TYPE=CELL:13911111111\r\nTEL;TYPE=CELL:13922222222\r\nBDAY:19800102\r\n"
              "CATEGORIES:朋友\r\nX-PHONE-THING:keep me\r\n"
              "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n")
    phone.put(cc + "x1.vcf", vcard("王五", "x1", extras), create=True)
    alarm = "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:phone\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    phone.add_event(mc, vevent("xe1", "带提醒的会", "20261216T100000",
                               "DTEND:20261216T110000\r\n" + alarm))
    a.sync()
    a.sql("update cardtab set off_nam='新单位' where 1;"
          "update meet_tab set meet_cont='改名的会', go_hour=15 where 1;")
    out = a.sync().stdout
    assert "上传修改 2" in out, out
    card = phone.cards(cc)["x1"]
    assert card.org.value == ["新单位"]
    tels = sorted(t.value for t in card.contents["tel"])
    assert tels == ["13911111111", "13922222222"], tels
    for prop in ("photo", "bday", "categories", "x-phone-thing"):
        assert prop in card.contents, prop
    ev = phone.components(mc, "VEVENT")["xe1"]
    assert ev.summary.value == "改名的会"
    assert ev.dtstart.value.hour == 15
    assert "valarm" in ev.contents and ev.valarm.trigger.value.total_seconds() == -900
    assert ZERO in a.sync().stdout


def conflicts_keep_both(s, root):
    a = Db(s, root)
    fill(a, cards=1, meetings=1, diary=1)
    a.setup()
    a.sync()
    phone = davkit.Phone(s)
    href, etag, text = item_of(phone, a.coll("card"), "")  # the only card
    phone.put(href, text.replace("公司0", "手机改的单位"), etag=etag)
    href, etag, text = next((h, *phone.get(h)) for h in phone.listing(a.coll("meet")))
    phone.put(href, text.replace("会议0", "手机改的会"), etag=etag, ctype="text/calendar")
    href, etag, text = next((h, *phone.get(h)) for h in phone.listing(a.coll("diary")))
    phone.put(href, text.replace("日记0", "手机改的日记"), etag=etag, ctype="text/calendar")
    a.sql("update cardtab set off_nam='本机改的单位';"
          "update meet_tab set meet_cont='本机改的会';"
          "update daily_tab set daily_desc='本机改的日记';")
    out = a.sync().stdout
    assert "冲突 3" in out, out
    orgs = sorted(r[2] for r in a.sql("select * from cardtab;"))
    assert orgs == ["手机改的单位", "本机改的单位"], orgs
    topics = sorted(m[1] for m in a.meetings())
    assert topics == ["手机改的会", "本机改的会"], topics
    assert a.diary()["2026-11-01"] == "本机改的日记"
    assert "手机改的日记" in a.history("2026-11-01")
    # The copies went up with UIDs of their own; the server ends as the database.
    a.sync()
    assert len(phone.cards(a.coll("card"))) == 2
    assert len(phone.components(a.coll("meet"), "VEVENT")) == 2
    assert ZERO in a.sync().stdout


def delete_against_change(s, root):
    """Deleted on one side, changed on the other: the change survives."""
    a = Db(s, root)
    fill(a, cards=4, meetings=0, diary=0)
    a.setup()
    a.sync()
    phone = davkit.Phone(s)
    cc = a.coll("card")
    hrefs = sorted(phone.listing(cc))
    # card 1: deleted here, changed on the phone
    etag, text = phone.get(hrefs[0])
    name = next(line[3:] for line in text.splitlines() if line.startswith("FN:"))
    phone.put(hrefs[0], text.replace("ORG:", "ORG:改"), etag=etag)
    rows = a.sql("select serno, off_nam from cardtab;")
    serno = next(r[0] for r in rows if r[1] == "公司" + name[1:-1])
    a.sql(f"delete from cardtab where serno={serno};")
    # card 2: deleted on the phone, changed here
    etag, text = phone.get(hrefs[1])
    name2 = next(line[3:] for line in text.splitlines() if line.startswith("FN:"))
    phone.delete(hrefs[1], etag)
    a.sql(f"update cardtab set note='本机改' where off_nam='公司{name2[1:-1]}';")
    a.sync()
    orgs = sorted(r[1] for r in a.sql("select serno, off_nam from cardtab;"))
    assert "改公司" + name[1:-1] in orgs, orgs
    notes = [r[0] for r in a.sql("select note from cardtab;")]
    assert "本机改" in notes, notes
    assert len(phone.listing(cc)) == 4
    a.sync()
    assert ZERO in a.sync().stdout


def recurring_skipped(s, root):
    a = Db(s, root)
    a.setup()
    phone = davkit.Phone(s)
    mc = a.coll("meet")
    phone.add_event(mc, vevent("rr1", "每周例会", extra="RRULE:FREQ=WEEKLY\r\n"))
    out = a.sync().stdout
    assert "跳过：" in out and "重复" in out, out
    assert a.meetings() == []
    a.sync()
    assert "rr1" in "".join(phone.get(h)[1] for h in phone.listing(mc))


def mass_delete_refused(s, root):
    a = Db(s, root)
    fill(a, cards=6, meetings=0, diary=0)
    a.setup()
    a.sync()
    phone = davkit.Phone(s)
    for href, etag in phone.listing(a.coll("card")).items():
        phone.delete(href, etag)
    r = a.sync(want=1)
    assert "--allow-mass-delete" in r.stderr, r.stderr
    assert len(a.sql("select serno from cardtab;")) == 6
    backups = os.listdir(os.path.join(a.dir, "backups"))
    out = a.sync("--allow-mass-delete").stdout
    assert "删除本机 6" in out, out
    assert a.sql("select serno from cardtab;") == []
    assert len(os.listdir(os.path.join(a.dir, "backups"))) == len(backups) + 1


def forget_and_status(s, root):
    a = Db(s, root)
    fill(a, cards=2, meetings=0, diary=0)
    a.setup()
    a.sync()
    a.sql("update cardtab set note='x' where serno=1;")
    st = a.ctdb("sync", "status").stdout
    assert "等着上传 1 条" in st and "成功" in st, st
    cc = a.coll("card")
    a.ctdb("sync", "forget")
    assert "没有设置同步账户" in a.ctdb("sync", "status").stdout
    assert len(a.sql("select serno from cardtab;")) == 2
    assert len(davkit.Phone(s).listing(cc)) == 2
    assert a.sync(want=1).returncode == 1


def connection_faults(s, root):
    """A wrong password, an unknown host, a refused port, plain HTTP to another machine and
    a refused certificate each get their own message and change nothing."""
    if s.name != "radicale":
        return "only Radicale has passwords"
    a = Db(s, root)
    fill(a, cards=2, meetings=0, diary=0)
    a.setup()
    before = a.cards()
    with open(a.pw, "w") as f:
        f.write("wrong\n")
    assert "用户名或密码不对" in a.sync(want=1).stderr
    assert a.cards() == before and a.sql("select * from sync_item;") == []
    b = Db(s, root)
    cases = [("https://nonexistent.invalid/", "找不到服务器"),
             (f"https://127.0.0.1:{davkit.free_port()}/", "拒绝连接"),
             ("http://192.0.2.1/", "--allow-http")]
    for url, words in cases:
        r = b.ctdb("sync", "setup", url, "--user", "u", "--password-file", b.pw, want=1)
        assert words in r.stderr, (url, r.stderr)
    # A password in the URL would be seen in ps and stored with the account.
    r = b.ctdb("sync", "setup", "http://u:secret@127.0.0.1:1/", "--user", "u", want=2)
    assert "--password-file" in r.stderr, r.stderr
    assert "没有设置同步账户" in b.ctdb("sync", "status").stdout
    with davkit.Radicale(tls=True) as t:
        c = Db(t, root)
        r = c.ctdb("sync", "setup", t.url, "--user", t.user, "--password-file", c.pw, want=1)
        assert "证书不被信任" in r.stderr and "--ca-file" in r.stderr, r.stderr
        c.setup("--ca-file", t.cert, url=t.url)
        fill(c, cards=1, meetings=0, diary=0)
        assert "上传新记录 1" in c.sync().stdout  # the CA file was kept with the account


def server_faults(s, root):
    """Dropped connections, 5xx, truncated and garbage bodies, a server too slow: the sync
    fails with its message, and the next one completes without loss or duplicates."""
    with davkit.FaultProxy(s.port) as proxy:
        a = Db(s, root)
        fill(a, cards=5, meetings=2, diary=1)
        a.setup(url=proxy.url)
        a.sync()
        phone = davkit.Phone(s)
        cc = a.coll("card").replace(proxy.url.rstrip("/"), s.url.rstrip("/"))
        table = [("drop", "PUT", 2, ("中断", "不完整")),
                 (503, "PUT", 1, ("HTTP 503",)),
                 (500, "REPORT", 1, ("HTTP 500",)),
                 ("truncate", "REPORT", 2, ("中断", "不完整", "无法读懂")),
                 ("garbage", "REPORT", 2, ("无法读懂",)),
                 (("delay", 4), "REPORT", 1, ("没有回答",))]
        for i, (fault, method, nth, words) in enumerate(table):
            seen = {"n": 0}

            def rule(n, m, path, fault=fault, method=method, nth=nth, seen=seen):
                if m != method:
                    return None
                seen["n"] += 1
                # From the nth on: Qt sends a request again once when its kept-alive
                # connection was dropped, so a single drop is healed on the spot.
                return fault if seen["n"] >= nth else None
            a.import_file("cards", f"f{i}.vcf", vcard(f"本机{i}号") + vcard(f"本机{i}乙"))
            phone.put(cc + f"ph{i}.vcf", vcard(f"手机{i}号", f"ph{i}"), create=True)
            phone.put(cc + f"pi{i}.vcf", vcard(f"手机{i}乙", f"pi{i}"), create=True)
            proxy.set(rule=rule)
            r = a.sync("--timeout", "2", want=None)
            assert r.returncode == 1 and any(w in r.stderr for w in words), (fault, r.stderr)
            proxy.set()
            a.sync()
        server = phone.cards(cc)
        names = sorted(c.fn.value for c in server.values())
        assert len(names) == len(set(names)) == 5 + 4 * len(table), names
        assert len(a.sql("select serno from cardtab;")) == len(names)
        assert ZERO in a.sync().stdout


def kills(s, root):
    """ctdb sync killed at 20 moments (when the proxy sees its n-th request), then one sync:
    nothing lost, nothing twice."""
    import random
    rnd = random.Random(21)
    with davkit.FaultProxy(s.port) as proxy:
        a = Db(s, root)
        fill(a, cards=30, meetings=10, diary=5)
        a.setup(url=proxy.url)
        phone = davkit.Phone(s)
        cc = a.coll("card").replace(proxy.url.rstrip("/"), s.url.rstrip("/"))
        for i in range(10):
            phone.put(cc + f"k{i}.vcf", vcard(f"手机{i}号", f"k{i}"), create=True)
        killed = 0
        for k in range(20):
            a.import_file("cards", f"k{k}.vcf", vcard(f"本机{k}号") + vcard(f"本机{k}乙"))
            phone.put(cc + f"q{k}.vcf", vcard(f"手机{k}乙", f"q{k}"), create=True)
            if k % 4 == 0:
                a.sql(f"update cardtab set note='第{k}次' where serno={k % 7 + 1};")
            nth = rnd.randint(1, 8)
            proc = {}

            def rule(n, m, path, nth=nth, proc=proc):
                if n == nth and "p" in proc:
                    proc["p"].kill()
                    return "drop"
                return None
            proxy.set(rule=rule)
            p = subprocess.Popen([CTDB, "sync", "--password-file", a.pw, "--dir", a.dir],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            proc["p"] = p
            killed += p.wait(120) == -9
        proxy.set()
        assert killed >= 10, killed  # most runs were cut short
        a.sync()
        assert ZERO in a.sync().stdout
        server = phone.cards(cc)
        names = sorted(c.fn.value for c in server.values())
        local = a.sql("select serno from cardtab;")
        assert len(names) == len(set(names)) == 30 + 10 + 20 * 3, names
        assert len(local) == len(names)
        notes = sorted(c.note.value for c in server.values() if "note" in c.contents)
        assert notes == sorted(f"第{k}次" for k in range(0, 20, 4)), notes
        assert len(phone.components(a.coll("meet").replace(proxy.url.rstrip("/"), s.url.rstrip("/")), "VEVENT")) == 10


def keyring(s, root):
    """The password goes to the keyring and never into the database or an output."""
    if s.name != "radicale":
        return "only Radicale has passwords"
    a = Db(s, root)
    with davkit.Keyring() as k:
        env = {"DBUS_SESSION_BUS_ADDRESS": k.env["DBUS_SESSION_BUS_ADDRESS"]}
        r = a.ctdb("sync", "setup", s.url, "--user", s.user, "--password-file", a.pw, env=env)
        assert "密钥环" in r.stdout and s.password not in r.stdout + r.stderr, r.stdout
        r = a.ctdb("sync", env=env)
        assert s.password not in r.stdout + r.stderr
    dump = subprocess.run(["sqlcipher", "-batch", os.path.join(a.dir, "ctsource.mdb")],
                          input=(KEY + ".dump\n").encode(), capture_output=True).stdout
    assert s.password.encode() not in dump and b"sync_account" in dump
    # No keyring: said in Chinese, and the password must come from a file.
    r = a.ctdb("sync", want=1)
    assert "--password-file" in r.stderr, r.stderr
    b = Db(s, root)
    assert "密码没有保存" in b.setup().stderr


def wait_for(what, check, timeout=90):
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.2)  # polling interval; the condition is what we wait for
    raise AssertionError(f"waited {timeout} s for {what}")


def background(s, root):
    """ctwork syncs on its own: a phone's new meeting arrives, a write here goes up."""
    if s.name != "radicale":
        return "the keyring case runs once"
    a = Db(s, root)
    fill(a, cards=1, meetings=0, diary=0)
    ctwork = os.path.join(a.dir, "ctwork")
    shutil.copy(os.path.join(os.path.dirname(CTDB), "ctwork"), ctwork)
    with davkit.Keyring() as k:
        bus = {"DBUS_SESSION_BUS_ADDRESS": k.env["DBUS_SESSION_BUS_ADDRESS"]}
        a.ctdb("sync", "setup", s.url, "--user", s.user, "--password-file", a.pw, env=bus)
        phone = davkit.Phone(s)
        cc = a.coll("card")
        phone.add_event(a.coll("meet"), vevent("bg1", "后台会议", "20261218T090000"))
        run = os.path.join(a.dir, "run")
        os.makedirs(run, mode=0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=run,
                   CT_SYNC_FIRST_MS="300", LC_ALL="C.UTF-8", **bus)
        p = davkit.spawn([ctwork], env=env, cwd=a.dir)
        try:
            wait_for("the phone's meeting", lambda: any(
                m[1] == "后台会议" for m in a.meetings()))
            wait_for("the card going up", lambda: len(phone.listing(cc)) == 1)
            a.sql("update cardtab set note='后台上传' where serno=1;")
            wait_for("the change going up", lambda: any(
                "后台上传" in phone.get(h)[1] for h in phone.listing(cc)))
            assert p.poll() is None, "ctwork ended"
        finally:
            davkit.stop_process(p)
    # The runs are logged. One may fail on a loaded machine (cut short by the stop of ctwork,
    # or meeting this test's own write); what it had to do arrived above, and a failed run
    # is followed by one that succeeds unless it was the last.
    logs = a.sql("select ok, summary from sync_log order by log_serno;")
    assert logs and logs[0][0] == "1", logs
    assert all(ok == "1" or later[0] == "1" for (ok, _), later in zip(logs, logs[1:])), logs


SCENARIOS = [first_sync_up, two_databases_converge, phone_changes_reach_us,
             local_changes_reach_phone, phone_extras_survive, conflicts_keep_both,
             delete_against_change, recurring_skipped, mass_delete_refused, forget_and_status,
             connection_faults, server_faults, kills, keyring, background]


def main():
    global CTDB
    CTDB = sys.argv[1]
    server = {"radicale": davkit.Radicale, "xandikos": davkit.Xandikos}[sys.argv[2]]
    wanted = sys.argv[3:]
    passed = failed = 0
    root = tempfile.mkdtemp(prefix="ct-sync-")
    try:
        for sc in SCENARIOS:
            if wanted and sc.__name__ not in wanted:
                continue
            with server() as s:
                try:
                    why = sc(s, root)
                    if why:
                        print(f"SKIP {sys.argv[2]} {sc.__name__}: {why}", flush=True)
                        continue
                    passed += 1
                    print(f"PASS {sys.argv[2]} {sc.__name__}", flush=True)
                except Exception:
                    failed += 1
                    print(f"FAIL {sys.argv[2]} {sc.__name__}", flush=True)
                    traceback.print_exc()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
