#!/usr/bin/python3
"""Makes a corpus of many small, realistic messages for the benchmarks: a
folder tree of .eml files (Inbox/, Inbox/Projects/, Sent/, Archive/2023/) in
13 charsets, with encoded-word subjects and names, 8bit, quoted-printable
and base64 bodies, text and HTML alternatives and small attachments.

    bench/make_mail_corpus.py [--messages N] [--seed S] FOLDER

The same N and seed always give the same bytes. FOLDER is created; it must
not hold a corpus already. Prints the number of messages and bytes written.
"""
import argparse
import base64
import email.header
import os
import quopri
import random
import sys

# Words of each script; bodies mix them with English words, numbers and
# addresses the way business mail does.
ENGLISH = ("the report meeting budget quarter figures please attached find regards thanks project "
           "schedule review draft final update team customer order invoice delivery next week "
           "monday friday call agenda notes minutes version changes comments approval plan").split()
WORDS = {
    "western": ("café résumé Straße Grüße Bericht für Übersicht Kündigung déjà naïve façade garçon "
                "señor año mañana información reunión Größe Änderung Überweisung prêt élève").split(),
    "euro": "€ 1.250,00 € 99 € Preis Angebot facture total".split(),
    "central": ("zażółć gęślą jaźń Przesyłam raport spotkanie příliš žluťoučký kůň úpěl ďábelské "
                "ódy Dzień dobry Pozdrawiam faktura łódź szczęście").split(),
    "greek": "Καλημέρα συνάντηση αναφορά προϋπολογισμός ευχαριστώ ομάδα έργο Παρασκευή Δευτέρα".split(),
    "russian": ("Здравствуйте отчёт встреча бюджет квартал спасибо команда проект пятница "
                "понедельник договор счёт доставка пожалуйста прилагаю").split(),
    "japanese": ("会議 報告書 よろしく お願いします 予算 四半期 添付 確認 ご連絡 ありがとうございます "
                 "金曜日 月曜日 プロジェクト 資料 請求書").split(),
    "korean": "안녕하세요 회의 보고서 예산 분기 첨부 확인 감사합니다 프로젝트 금요일 월요일 자료".split(),
    "simplified": "会议 报告 预算 季度 附件 确认 谢谢 项目 星期五 星期一 资料 发票 请查收".split(),
    "traditional": "會議 報告 預算 季度 附件 確認 謝謝 專案 星期五 星期一 資料 發票 請查收".split(),
}
WORDS["any"] = [word for key in ("western", "central", "greek", "russian", "japanese") for word in WORDS[key]]

# (charset in the message, Python codec, words, share of messages,
#  body encodings with their weights)
CHARSETS = [
    ("utf-8", "utf-8", "any", 26, {"quoted-printable": 4, "base64": 3, "8bit": 3}),
    ("iso-8859-1", "iso-8859-1", "western", 12, {"8bit": 5, "quoted-printable": 4, "base64": 1}),
    ("windows-1252", "cp1252", "western+euro", 10, {"8bit": 5, "quoted-printable": 4, "base64": 1}),
    ("iso-8859-15", "iso-8859-15", "western+euro", 4, {"8bit": 5, "quoted-printable": 5}),
    ("iso-8859-2", "iso-8859-2", "central", 6, {"8bit": 4, "quoted-printable": 6}),
    ("iso-8859-7", "iso-8859-7", "greek", 3, {"8bit": 5, "quoted-printable": 5}),
    ("koi8-r", "koi8-r", "russian", 5, {"8bit": 7, "base64": 3}),
    ("windows-1251", "cp1251", "russian", 6, {"8bit": 5, "quoted-printable": 2, "base64": 3}),
    ("iso-2022-jp", "iso2022_jp", "japanese", 10, {"7bit": 1}),
    ("shift_jis", "shift_jis", "japanese", 4, {"base64": 6, "8bit": 4}),
    ("euc-kr", "euc_kr", "korean", 5, {"base64": 6, "8bit": 4}),
    ("gb2312", "gb2312", "simplified", 6, {"base64": 6, "8bit": 4}),
    ("big5", "big5", "traditional", 3, {"base64": 6, "8bit": 4}),
]

FOLDERS = [("Inbox", 50), ("Sent", 20), ("Inbox/Projects", 15), ("Archive/2023", 15)]
PEOPLE = ["Ann Lee", "Bob Martin", "Chloé Dubois", "Jürgen Groß", "Иван Петров", "山田 由紀",
          "김민준", "王伟", "Νίκος Παπαδόπουλος", "Zofia Wójcik"]
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
DAYS = "Mon Tue Wed Thu Fri Sat Sun".split()


def pick(rnd, weighted):
    items = list(weighted.items()) if isinstance(weighted, dict) else weighted
    total = sum(weight for _, weight in items)
    roll = rnd.uniform(0, total)
    for value, weight in items:
        roll -= weight
        if roll <= 0:
            return value
    return items[-1][0]


def vocabulary(key):
    words = []
    for part in key.split("+"):
        words += WORDS[part]
    return words


def encodable(text, codec):
    """The text with every character the codec cannot hold left out."""
    return text.encode(codec, errors="ignore").decode(codec)


def body_text(rnd, words, codec, wide, size):
    """Lines of mixed words up to about `size` characters, with a greeting,
    paragraphs, a quoted earlier mail now and then, and a signature."""
    width = 36 if wide else 72
    lines, line, length = [], [], 0
    while length < size:
        word = rnd.choice(words) if rnd.random() < 0.55 else rnd.choice(ENGLISH)
        if rnd.random() < 0.04:
            word = str(rnd.randint(1, 99999))
        line.append(word)
        if sum(len(w) + 1 for w in line) >= width:
            lines.append(" ".join(line))
            length += len(lines[-1]) + 1
            line = []
            if rnd.random() < 0.12:
                lines.append("")
    if line:
        lines.append(" ".join(line))
    if rnd.random() < 0.3:
        lines += ["", "> " + rnd.choice(ENGLISH) + " " + rnd.choice(words)] + \
                 ["> " + " ".join(rnd.choice(ENGLISH) for _ in range(8)) for _ in range(rnd.randint(1, 6))]
    lines += ["", "-- ", rnd.choice(PEOPLE), "+49 30 %07d" % rnd.randint(0, 9999999)]
    return encodable("\n".join(lines) + "\n", codec)


def transfer_encode(data, encoding):
    """The body bytes in the given transfer encoding, with CR LF line ends."""
    if encoding == "base64":
        return base64.encodebytes(data).replace(b"\n", b"\r\n")
    if encoding == "quoted-printable":
        # Each line on its own (its soft breaks made CR LF), then the hard
        # breaks: CR LF once, never CR CR LF.
        lines = [quopri.encodestring(line).rstrip(b"\n").replace(b"\n", b"\r\n") for line in data.split(b"\n")]
        return b"\r\n".join(lines)
    return data.replace(b"\n", b"\r\n")


def encoded_word(text, charset, codec, rnd):
    if all(ord(c) < 128 for c in text):
        return text
    header = email.header.Header(text.encode(codec), charset=charset if codec != "iso2022_jp" else "iso-2022-jp")
    encoded = header.encode(maxlinelen=998)
    if rnd.random() < 0.3 and "?b?" in encoded.lower() and codec not in ("iso2022_jp",):
        # Some mailers send Q words instead of Python's choice of B.
        raw = text.encode(codec)
        q = "".join(chr(b) if (0x30 <= b < 0x7F and chr(b) not in "=?_") else "=%02X" % b for b in raw)
        encoded = "=?%s?Q?%s?=" % (charset, q)
    return encoded


def text_part(rnd, charset, codec, words, encodings, size, html=False):
    wide = codec in ("iso2022_jp", "shift_jis", "euc_kr", "gb2312", "big5")
    text = body_text(rnd, words, codec, wide, size)
    if html:
        paragraphs = "".join("<p>%s</p>\n" % line for line in text.split("\n\n"))
        text = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=%s"></head>\n'
                "<body>\n%s</body></html>\n" % (charset, paragraphs))
    encoding = pick(rnd, encodings)
    head = "Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: %s\r\n\r\n" % (
        "text/html" if html else "text/plain", charset, encoding)
    return head.encode("ascii") + transfer_encode(text.encode(codec), encoding)


def attachment(rnd, charset, codec, words):
    kind = pick(rnd, {"pdf": 4, "jpg": 3, "txt": 2, "csv": 1})
    size = int(min(200_000, rnd.lognormvariate(8.6, 1.0)))
    stem = rnd.choice(["Bericht März", "report Q3", "отчёт", "報告書", "facture", "scan", "photo", "data"])
    name = encodable(stem, codec) or "file"
    if kind in ("txt", "csv"):
        data = body_text(rnd, words, codec, False, size // 2).encode(codec)
        content = "text/plain; charset=%s" % charset if kind == "txt" else "text/csv"
        encoding = "base64" if rnd.random() < 0.5 else "quoted-printable"
    else:
        head = b"%PDF-1.4\n" if kind == "pdf" else b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
        data = head + rnd.randbytes(size)
        content = "application/pdf" if kind == "pdf" else "image/jpeg"
        encoding = "base64"
    filename = encoded_word(name + "." + kind, charset, codec, rnd)
    head = ('Content-Type: %s; name="%s"\r\nContent-Transfer-Encoding: %s\r\n'
            'Content-Disposition: attachment; filename="%s"\r\n\r\n' % (content, filename, encoding, filename))
    return head.encode("ascii") + transfer_encode(data, encoding)


def message(rnd, number):
    charset, codec, key, _, encodings = pick(rnd, [(row, row[3]) for row in CHARSETS])
    words = vocabulary(key)
    sender = encodable(rnd.choice(PEOPLE), codec) or "Ann Lee"
    subject = encodable(" ".join(rnd.choice(words if i % 2 else ENGLISH) for i in range(rnd.randint(2, 7))), codec)
    when = "%s, %d %s %d %02d:%02d:%02d +0%d00" % (
        DAYS[number % 7], 1 + number % 28, MONTHS[number % 12], 2015 + number % 10,
        number % 24, number % 60, (number * 7) % 60, number % 3)
    headers = [
        "Return-Path: <sender%d@example.com>" % (number % 50),
        "Received: from mail.example.com (mail.example.com [192.0.2.%d]) by mx.example.org; %s" % (number % 250, when),
        "From: %s <sender%d@example.com>" % (encoded_word(sender, charset, codec, rnd), number % 50),
        "To: %s <ann@example.org>, bob@example.org" % encoded_word(encodable("Ann Lee", codec), charset, codec, rnd),
        "Subject: %s" % encoded_word(subject, charset, codec, rnd),
        "Date: %s" % when,
        "Message-ID: <%d.%d@example.com>" % (number, rnd.randint(0, 1 << 30)),
        "MIME-Version: 1.0",
    ]
    if rnd.random() < 0.4:
        headers.insert(3, "Cc: carl@example.org, %s <dora@example.org>" % encoded_word(
            encodable(rnd.choice(PEOPLE), codec) or "Dora", charset, codec, rnd))
    size = int(min(40_000, rnd.lognormvariate(7.2, 0.8)))
    shape = pick(rnd, {"plain": 50, "alternative": 30, "mixed": 20})
    if shape == "plain":
        body = text_part(rnd, charset, codec, words, encodings, size)
    else:
        boundary = "----=_Part_%d_%d" % (number, rnd.randint(0, 1 << 30))
        parts = [text_part(rnd, charset, codec, words, encodings, size)]
        if shape == "alternative":
            parts.append(text_part(rnd, charset, codec, words, encodings, size, html=True))
            content = "multipart/alternative"
        else:
            parts += [attachment(rnd, charset, codec, words) for _ in range(rnd.randint(1, 2))]
            content = "multipart/mixed"
        body = ('Content-Type: %s; boundary="%s"\r\n\r\nThis is a multi-part message in MIME format.\r\n'
                % (content, boundary)).encode("ascii")
        for part in parts:
            body += b"\r\n--" + boundary.encode("ascii") + b"\r\n" + part
        body += b"\r\n--" + boundary.encode("ascii") + b"--\r\n"
    return "\r\n".join(headers).encode("ascii") + b"\r\n" + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=2102)
    parser.add_argument("folder")
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    total = 0
    for folder, _ in FOLDERS:
        os.makedirs(os.path.join(args.folder, folder), exist_ok=False)
    for number in range(args.messages):
        folder = pick(rnd, FOLDERS)
        data = message(rnd, number)
        with open(os.path.join(args.folder, folder, "%06d.eml" % number), "wb") as out:
            out.write(data)
        total += len(data)
    print("%d messages, %d bytes" % (args.messages, total))


if __name__ == "__main__":
    sys.exit(main())
