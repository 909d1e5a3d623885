#!/usr/bin/env python3
"""Writes the seed corpora under corpus/: small valid inputs for every fuzz
target, copied from the PNG suite and the sample service's pictures or built
here byte by byte. Run it again after changing it; the files are committed."""
import os
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PNGSUITE = os.path.join(ROOT, "..", "shared", "testdata", "pngsuite", "png")
ASSETS = os.path.join(ROOT, "tools", "sample-service", "assets")


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- pictures

def png(width, height, colour_type, depth, rows, extra=b""):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + r for r in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def bmp(width, height, bits, pixels, palette=b"", compression=0, masks=b"", core=False):
    if core:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        clr = len(palette) // 4 if palette else 0
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, clr, 0)
    head = info + masks + palette
    return b"BM" + struct.pack("<IHHI", 14 + len(head) + len(pixels), 0, 0, 14 + len(head)) + head + pixels


def icon_dib(size, bits, colours, mask_row):
    palette = b"".join(struct.pack("<I", c) for c in colours)
    info = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, len(colours), 0)
    row = ((size * bits + 31) // 32) * 4
    xor = bytes((i * 37) & 0xFF for i in range(row)) * size
    return info + palette + xor + mask_row * size


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, colours, bits, image in entries:
        out += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, colours, 0, 1, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(e[3] for e in entries)


def picture_seeds():
    for name in ["basn0g01", "basn0g16", "basn2c08", "basi2c16", "basn3p02", "basi3p08", "basn4a08",
                 "basi6a16", "tbrn2c08", "tp1n3p08", "g03n2c08", "ch1n3p04", "cs3n2c16", "s09i3p02",
                 "z09n2c08", "oi9n2c16", "exif2c08"]:
        shutil.copy(os.path.join(PNGSUITE, name + ".png"), os.path.join(HERE, "corpus", "png", name + ".png"))
    shutil.copy(os.path.join(ASSETS, "thumb-07.png"), os.path.join(HERE, "corpus", "png", "thumb.png"))
    put("png", "grey-2x2.png", png(2, 2, 0, 8, [b"\x00\xff", b"\x80\x40"]))

    put("bmp", "1bit.bmp", bmp(9, 2, 1, b"\xa5\x80\0\0\x5a\x00\0\0", palette=b"\0\0\0\0\xff\xff\xff\0"))
    put("bmp", "4bit-rle.bmp", bmp(6, 2, 4, b"\x06\x12\x00\x00\x03\x34\x00\x01", palette=bytes(range(64)), compression=2))
    put("bmp", "8bit-rle.bmp", bmp(5, 3, 8, b"\x03\x01\x00\x03\x01\x02\x03\x00\x00\x00\x02\x01\x01\x00\x01",
                                   palette=bytes(range(16)), compression=1))
    put("bmp", "8bit.bmp", bmp(3, -2, 8, b"\x00\x01\x02\x00\x02\x01\x00\x00", palette=bytes(range(12))))
    put("bmp", "16bit-fields.bmp", bmp(2, 2, 16, b"\x1f\x00\xe0\x07\x00\xf8\xff\xff", compression=3,
                                        masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F)))
    put("bmp", "24bit.bmp", bmp(2, 2, 24, b"\xff\0\0\0\xff\0\0\0\0\0\xff\0\xff\xff\xff\0"))
    put("bmp", "32bit.bmp", bmp(2, 1, 32, b"\x10\x20\x30\x40\x50\x60\x70\x80"))
    put("bmp", "core-24bit.bmp", bmp(1, 1, 24, b"\x01\x02\x03\0", core=True))
    shutil.copy(os.path.join(PNGSUITE, "..", "bmp", "basn3p02.bmp"), os.path.join(HERE, "corpus", "bmp", "suite.bmp"))

    mask16 = b"\x0f\xf0\0\0"
    put("ico", "32bit.ico", ico([(16, 0, 32, icon_dib(16, 32, [], mask16))]))
    put("ico", "4bit-and-8bit.ico", ico([(16, 16, 4, icon_dib(16, 4, list(range(16)), mask16)),
                                        (32, 0, 8, icon_dib(32, 8, list(range(256)), b"\0\0\0\0"))]))
    put("ico", "1bit.ico", ico([(16, 2, 1, icon_dib(16, 1, [0, 0xFFFFFF], mask16))]))
    put("ico", "png-entry.ico", ico([(0, 0, 32, png(2, 2, 6, 8, [b"\xff\0\0\xff\0\xff\0\x80", b"\0\0\xff\x40\xff\xff\xff\0"]))]))

    for name in ["thumb-02.jpg", "thumb-07.jpg"]:
        shutil.copy(os.path.join(ASSETS, name), os.path.join(HERE, "corpus", "jpeg", name))
    source = os.path.join(ASSETS, "thumb-02.jpg")
    for name, args in [("progressive.jpg", ["-progressive"]), ("grey.jpg", ["-grayscale"]),
                       ("restart.jpg", ["-restart", "1"])]:
        put("jpeg", name, subprocess.run(["jpegtran"] + args + [source], check=True, capture_output=True).stdout)


# ---- metafiles

def emf(records):
    body = b""
    for kind, values in records + [(14, [0, 16, 20])]:
        payload = b"".join(struct.pack("<i", v) for v in values) if isinstance(values, list) else values
        body += struct.pack("<II", kind, 8 + len(payload)) + payload
    head = struct.pack("<II", 1, 100) + struct.pack("<8i", 0, 0, 99, 99, 0, 0, 1000, 1000)
    head += struct.pack("<IIIIHHIII", 0x464D4520, 0x10000, 100 + len(body), len(records) + 1, 8, 0, 0, 0, 0)
    head += struct.pack("<4i", 1000, 1000, 100, 100) + b"\0" * 12
    return head + body


def wmf(records):
    body = b""
    for function, words in records + [(0, [])]:
        payload = b"".join(struct.pack("<H", w & 0xFFFF) for w in words) if isinstance(words, list) else words
        body += struct.pack("<IH", 3 + len(payload) // 2, function) + payload
    head = struct.pack("<I8H", 0x9AC6CDD7, 0, 0, 0, 100, 100, 96, 0, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack_from("<H", head, i)[0]
    head += struct.pack("<H", checksum)
    head += struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(body) // 2, 4, 64, 0)
    return head + body


def metafile_seeds():
    dib = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0) + bytes([255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0])
    brush = [(39, [1, 0, 0x0000FF, 0]), (37, [1]), (38, [2, 0, 3, 0, 0xFF0000]), (37, [2])]
    put("metafile", "shapes.emf", emf(brush + [
        (43, [10, 10, 60, 60]), (42, [20, 20, 90, 70]), (44, [5, 5, 50, 50, 8, 8]),
        (86, struct.pack("<4iI", 0, 0, 99, 99, 3) + struct.pack("<6h", 0, 0, 90, 10, 40, 90)),
        (27, [5, 5]), (54, [95, 95]), (45, [10, 10, 80, 80, 10, 10, 80, 80])]))
    put("metafile", "paths-and-states.emf", emf(brush + [
        (33, []), (17, [8]), (9, [200, 200]), (11, [100, 100]), (59, []), (27, [0, 0]), (54, [150, 20]),
        (54, [20, 150]), (61, []), (60, []), (63, [0, 0, 99, 99]), (34, [-1]),
        (36, struct.pack("<6fI", 1.0, 0.0, 0.0, 1.0, 5.0, 5.0, 4)), (40, [2])]))
    stretch = struct.pack("<4i", 0, 0, 99, 99) + struct.pack("<4i", 0, 0, 0, 0) + struct.pack("<4i", 2, 2, 0, 0)
    header_size = 8 + len(stretch) + 4 * 6 + 4 + 8
    bits_offset = header_size + len(dib) - 16
    stretch += struct.pack("<IIIIIIi", header_size, 40, bits_offset, 16, 0, 0x00CC0020, 50) + struct.pack("<i", 50)
    put("metafile", "stretchdib.emf", emf([(81, stretch + dib)]))
    text = "Hi".encode("utf-16-le")
    font = struct.pack("<5i8B", -12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + "Arial".encode("utf-16-le").ljust(64, b"\0")
    exttext = (struct.pack("<4iIff", 0, 0, 99, 99, 1, 1.0, 1.0) + struct.pack("<iiIII4iI", 10, 40, len(text) // 2, 76, 0, 0, 0, 99, 99, 0) + text)
    put("metafile", "text.emf", emf([(82, struct.pack("<I", 3) + font), (37, [3]), (24, [0xFF]), (84, exttext)]))

    pen_brush = [(0x02FC, [0, 0x00FF, 0, 0]), (0x012D, [0]), (0x02FA, [0, 1, 0, 0, 0]), (0x012D, [1])]
    put("metafile", "shapes.wmf", wmf(pen_brush + [
        (0x041B, [75, 75, 25, 25]), (0x0418, [90, 90, 10, 10]), (0x0324, [3, 0, 0, 99, 50, 0, 99]),
        (0x0214, [5, 5]), (0x0213, [95, 95]), (0x061C, [20, 20, 80, 80, 10, 10]), (0x0538, [2, 3, 3, 0, 0, 9, 0, 0, 9, 50, 50, 60, 50, 50, 60])]))
    put("metafile", "window-and-states.wmf", wmf(pen_brush + [
        (0x020B, [0, 0]), (0x020C, [200, 200]), (0x001E, []), (0x0416, [90, 90, 10, 10]), (0x0127, [0xFFFF]),
        (0x01F0, [0]), (0x041B, [100, 100, 0, 0])]))
    put("metafile", "text.wmf", wmf([(0x02FB, [-12, 0, 0, 0, 400, 0, 0, 0] + [ord(c) for c in "Ar"]), (0x012D, [0]),
                                     (0x0209, [0xFF, 0]), (0x0521, [2, 0x6948, 30, 10])]))
    put("metafile", "dibstretch.wmf", wmf([(0x0B41, struct.pack("<10H", 0x0020, 0x00CC, 2, 2, 0, 0, 80, 80, 10, 10) + dib)]))


# ---- texts of the network and the service

def text_seeds():
    for i, url in enumerate(["http://fuzz.test/dir/page.html", "http://user:pass@host:8080/a/../b/./c.jpg?x=1&y=2#frag",
                             "/relative/../path", "https://[::1]:443/", "HTTP://Host.Example/\\win\\path\\file.js",
                             "http://\x81\x5c\xfe\x40/\xb0\xa1\\x?q", "proxy.test:3128", "http://u%40x:p%3Aw@proxy:80/"]):
        put("url", "url-%d" % i, url)
    put("headers", "reply", "\x00HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Type: text/html\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
        "Expires: 3600\r\nLast-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\nConnection: keep-alive\r\n")
    put("headers", "folded", "\x14Set-Cookie: a=b;\r\n path=/;\r\n\tdomain=.x.test\r\nX-Long: " + "word, " * 30 + "\"quoted, text\"\r\nLocation: /next\r\n")
    put("headers", "odd", "\x05:no name\nname-only\r\nTransfer-Encoding: chunked\rWWW-Authenticate: Basic realm=\"r\"\n")
    put("cookies", "netscape", "shop.example.com\nhttp://shop.example.com/cart/view\nSet-Cookie: id=42; path=/cart; domain=.example.com; expires=Wed, 09 Jun 2100 10:18:14 GMT\r\n"
        "Set-Cookie: theme=dark\r\nSet-Cookie: gone=x; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n")
    put("cookies", "rfc", "a.b.test\nhttps://a.b.test/p\nSet-Cookie: s=1; Version=1; Max-Age=60; Secure; Comment=\"hi\"\r\n"
        "Set-Cookie2: t=2; Version=1; Port=\"80,8080\"; Discard; CommentURL=\"http://x\"; Domain=.b.test\r\n")
    for i, date in enumerate(["Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                              "Wed, 09 Jun 2021 10:18:14 +0800", "6 Nov 1994 8:49 -0130", "Thu, 01-Jan-2100 23:59:59 EST"]):
        put("dates", "date-%d" % i, date)
    prefix_get = bytes([1, 1, 0x1A, 0, 0]).decode("latin-1")
    put("http_reply", "length", prefix_get + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=b\r\n\r\nhello"
        "<next>HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    put("http_reply", "chunked", bytes([1, 0, 0, 3, 1]).decode("latin-1") + "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\n<next>HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    put("http_reply", "until-close", bytes([1, 2, 0, 0, 2]).decode("latin-1") + "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nbody until close"
        "<close>HTTP/1.0 204 No Content\r\n\r\n")
    put("http_reply", "redirects", bytes([1, 1, 7, 0, 0]).decode("latin-1") + "HTTP/1.1 302 Found\r\nLocation: /moved/here\r\nContent-Length: 3\r\n\r\nabc"
        "<next>HTTP/1.1 301 Moved\r\nLocation: http://other.test:81/x\r\nConnection: close\r\n\r\n<close>HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx")
    put("http_reply", "auth", bytes([1, 33, 0x18, 0, 0]).decode("latin-1") + "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"
        "<next>HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    put("http_reply", "proxy-auth", bytes([1, 24, 0x18, 0, 0]).decode("latin-1") + "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
        "Content-Length: 0\r\n\r\n<next>HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    put("http_reply", "head-and-error", bytes([0, 0, 0, 0, 2]).decode("latin-1") + "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
        "<next>HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
    put("http_reply", "post", bytes([2, 0, 0, 0, 1]).decode("latin-1") + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    put("http_reply", "refused-heads", prefix_get + "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc"
        "<close>HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 0\r\nNo colon\r\n\r\n<close>HTTP/1.1 101 Switching Protocols\r\n\r\n"
        "<next>HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    put("http_reply", "extra-reply", prefix_get + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nextra<next>HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo")

    record = ("{id:%d,name:'%s',s:0,desc:'%s',st:1,au:0,count:%s,t:5,lurl:'b12/icon/t%d.jpg',dmt:7,purl:'a/b/p%d.js'}")
    put("album_list", "home-page", "<script>var albumUrl = \"http://photo.quillora.example/a/list.js?t=1\"; var pictureSetUrl = 2;</script>")
    put("album_list", "script", "var list=[" + ",".join(record % (i, n, d, c, i, i) for i, (n, d, c) in
                                 enumerate([("  Travel ", " desc ", "25"), ("\xc2\xc3\xd3\xce", "", "3"), ("x", "y", "")])) + "];")
    put("album_list", "private", "[" + record.replace("au:0", "au:1") % (1, "P", "", "12", 1, 1) + "]")
    pic = "{id:%d,ourl:'%s',ow:800,oh:600,x:'y'}"
    put("picture_list", "script", "var p=[" + ",".join(pic % (i, p) for i, p in
                                  enumerate(["b12/photo/a.jpg", "c3/x/y.png", "b1/p/ a b.jpg ", "d/2024/../../up.jpg"])) + "];")
    put("picture_list", "odd", "[{id" + pic % (1, "nopath") + "{id:2,ourl:'',ow:")
    put("text_archive", "records", "http://imgb4.photo.quillora.example/quillora-04/IMG_0001.jpg\t60741\n"
        "http://a/2.jpg\t7\r\n")
    put("text_archive", "broken", "http://a/1.jpg\t100\nnot a record\nhttp://a/2.jpg\t\n\t5\nhttp://a/3.jpg\t-7\n"
        "http://a/\t4\t5\nhttp://a/4.jpg\t12")
    put("text_archive", "binary", "\xff\xd8\xff\xe0\x00\x10JFIF\x00\t1\n")


def service_address_seeds():
    for i, text in enumerate(["b12/photo/x.jpg", "http://imgb1.photo.quillora.example/p/x.jpg",
                              "https://photo.quillora.example:443/a", "http://127.0.0.1:8080/x",
                              "HTTP://user@photo.quillora.example.evil.example?#/x", "ftp://photo.quillora.example/"]):
        put("service_address", "address-%d" % i, text)


def config_file_seeds():
    put("config_file", "options", ("# defaults\n\njobs = 8 # eight\ndest = \"/home/me/Albums\"\n"
                                   "album = [\"1\", '风景', 3]\nquiet = true\r\nlimit-rate='2M'\n; old style\n")
        .encode("utf-8"))
    put("config_file", "faults", "[get]\ndest\njobs = \"8\nalbum = [\"1\" \"2\"\nx = \"a\\\"b\" c\n= 1\n")


def reply_parser_seeds():
    # Option bytes: the piece size of the second feed, then flags (1 HEAD, 2
    # split long lines, 4 the peer closes) with the line limit / 8 on top.
    def seed(name, piece, flags, reply):
        put("reply_parser", name, bytes([piece, flags]).decode("latin-1") + reply)
    seed("length", 3, 0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n")
    seed("chunked", 1, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "5;a=b\r\nhello\r\n003\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")
    seed("until-close", 7, 4, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody until close")
    seed("interim", 2, 0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
         "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n")
    seed("head", 5, 1, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
    seed("long-lines", 4, 2 | 4 | (4 << 3), "HTTP/1.1 200 OK\r\nX-Long: " + "h" * 80 + "\r\n\r\nabc")
    seed("refusals", 1, 4 | (8 << 3), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!")
    seed("two-codings", 2, 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 3\r\n\r\n5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n")
    seed("chunked-not-last", 3, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n")
    seed("folded-coding", 1, 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip,\r\n chunked\r\nX: 1\r\n\r\n"
         "2 \r\nab\r\n0;x\r\n\r\n")
    seed("blank-name", 1, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\nContent-Length : 2\r\n\r\nok")
    seed("head-cut", 1, 4, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nServ")
    seed("status-lines", 2, 0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 +200 OK\r\nContent-Length: 0\r\n\r\n")
    seed("bare-cr", 1, 4, "HTTP/1.1 200 OK\rContent-Length: 0\r\nX-A: 1\rContent-Length: 2\r\n\r\nok")
    seed("nul", 2, 4, "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 2\r\n\r\nok")
    seed("no-colon", 3, 4, "HTTP/1.1 200 OK\r\nX-A: 1\r\n folded\r\nContent-Length 2\r\n\r\nok")
    seed("unknown-codings", 1, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identityx\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
    seed("trailer-lines", 2, 4, "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity, chunked\r\n\r\n"
         "2\r\nok\r\n0\r\nX-T: 1\r\n more\r\nX-U\r\n\r\n")


if __name__ == "__main__":
    shutil.rmtree(os.path.join(HERE, "corpus"), ignore_errors=True)
    for target in ["png", "bmp", "ico", "jpeg", "metafile"]:
        os.makedirs(os.path.join(HERE, "corpus", target), exist_ok=True)
    picture_seeds()
    metafile_seeds()
    text_seeds()
    config_file_seeds()
    service_address_seeds()
    reply_parser_seeds()
    sys.exit(0)
