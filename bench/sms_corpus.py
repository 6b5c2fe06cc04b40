#!/usr/bin/env python3
"""The judgement rules on real SMS text: how many lines get a date, how many forward readings fall
before their own send time, how many dated lines the first filter leaves untagged, how many lines the
weighing keeps; and, against the hand labels in sms_labels.tsv, how often the date is read right.

Each ordinary ("ham") line of the corpus is given a send time of its own, spread over the days of the
week and the waking hours, in America/New_York, so that relative words land on every weekday.

usage: sms_corpus.py DATEREAD CORPUS [--labels FILE] [--show N] [--dump FILE]
"""
import argparse
import datetime as dt
import json
import os
import subprocess
import sys

BASE = dt.date(2025, 3, 3)  # a Monday


def send_time(i):
    day = BASE + dt.timedelta(days=i % 7 + 7 * ((i // 7) % 4))
    hour = 8 + (i * 7) % 14
    minute = (i * 13) % 60
    return dt.datetime(day.year, day.month, day.day, hour, minute)


def ham_lines(corpus):
    with open(corpus, encoding="utf-8", errors="replace") as f:
        for line in f:
            label, _, text = line.rstrip("\n").partition("\t")
            if label == "ham":
                yield text


def run(dateread, texts):
    stamps = [send_time(i) for i in range(len(texts))]
    data = "".join(f"{s.isoformat()}\t{t}\n" for s, t in zip(stamps, texts))
    env = dict(os.environ, TZ="America/New_York")
    out = subprocess.run([dateread, "--judge"], input=data, capture_output=True, text=True, env=env,
                         check=True).stdout
    return stamps, [json.loads(l) for l in out.splitlines()]


def local(iso):
    return dt.datetime.fromisoformat(iso).replace(tzinfo=None)


def before_sending(read, sent):
    if read is None or read["orientation"] != "future":
        return False
    when = local(read["when"])
    if read["all_day"]:
        return when.date() < sent.date()
    return when < sent


def read_as_label(read):
    """The reading in the labels' own form: none, a day, or a day and time, and its direction."""
    if read is None:
        return "none"
    when = local(read["when"])
    text = when.date().isoformat() if read["all_day"] else when.strftime("%Y-%m-%dT%H:%M")
    return f"{text} {read['orientation']}"


def load_labels(path):
    labels = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.rstrip("\n").split("\t")
            labels[int(cells[0])] = (cells[1], cells[2] if len(cells) > 2 else "")
    return labels


def same_reading(expected, got):
    """A label "ANY" in the time place accepts any time of that day; "parts" compare one by one."""
    if expected == got:
        return True
    e, g = expected.split(" "), got.split(" ")  # "TANY" also takes a whole-day reading
    if len(e) != 2 or len(g) != 2 or e[1] != g[1]:
        return False
    return e[0].endswith("ANY") and g[0][:10] == e[0][:10]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dateread")
    ap.add_argument("corpus")
    ap.add_argument("--labels")
    ap.add_argument("--show", type=int, default=0, help="print the first N wrongly read labelled lines")
    ap.add_argument("--dump", help="write every dated line's reading here (line number, send time, reading)")
    args = ap.parse_args()

    texts = list(ham_lines(args.corpus))
    stamps, rows = run(args.dateread, texts)
    dated = [i for i, r in enumerate(rows) if r.get("date")]
    early = [i for i in dated if before_sending(rows[i]["date"], stamps[i])]
    untagged = [i for i in dated if not rows[i]["tags"]]
    kept = [i for i, r in enumerate(rows) if r.get("keep")]
    print(f"ham lines                          {len(texts)}")
    print(f"lines with a date                  {len(dated)}")
    print(f"forward readings before sending    {len(early)}")
    print(f"dated lines the prefilter misses   {len(untagged)}")
    print(f"lines the weighing keeps           {len(kept)}")

    if args.dump:
        with open(args.dump, "w", encoding="utf-8") as f:
            for i in dated:
                f.write(f"{i + 1}\t{stamps[i].strftime('%a %Y-%m-%d %H:%M')}\t{read_as_label(rows[i]['date'])}"
                        f"\t{'keep' if rows[i].get('keep') else '-'}\t{texts[i]}\n")

    if not args.labels:
        return
    labels = load_labels(args.labels)
    right, wrong = 0, []
    owed_kept = owed_total = kept_total = strict = loose = 0
    for line, (expected, owed) in sorted(labels.items()):
        i = line - 1
        got = read_as_label(rows[i].get("date"))
        if same_reading(expected, got):
            right += 1
        else:
            wrong.append((line, expected, got))
        keep = bool(rows[i].get("keep"))
        if owed in ("y", "b"):
            owed_total += owed == "y"
            owed_kept += keep and owed == "y"
        if keep:
            kept_total += 1
            strict += owed == "y"
            loose += owed in ("y", "b")
    n = len(labels)
    print(f"labelled lines                     {n}")
    print(f"dates read right                   {right} ({100.0 * right / max(n, 1):.1f}%)")
    if kept_total:
        print(f"kept and owed, strict              {strict}/{kept_total} ({100.0 * strict / kept_total:.1f}%)")
        print(f"kept and owed, with borderline     {loose}/{kept_total} ({100.0 * loose / kept_total:.1f}%)")
    if owed_total:
        print(f"owed lines kept (recall)           {owed_kept}/{owed_total} ({100.0 * owed_kept / owed_total:.1f}%)")
    for line, expected, got in wrong[: args.show]:
        print(f"  line {line} sent {stamps[line - 1].strftime('%a %Y-%m-%d %H:%M')}: want {expected}, got {got}")


if __name__ == "__main__":
    sys.exit(main())
