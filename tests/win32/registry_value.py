"""Registry values for the installer's test, byte for byte: read from and
written as the .reg files of Wine's reg.exe, made up as test cases, and
changed as the installer is expected to change them.

  registry_value.py read EXPORT.reg NAME OUT      the value's bytes into OUT,
                                                 its type (hex(N)) into OUT.type
  registry_value.py import KEY NAME TYPE IN OUT.reg
  registry_value.py fixture KIND OUT             a Path value, UTF-16 with its end
  registry_value.py append IN ENTRY OUT          IN with ENTRY added at its end,
                                                 separated as the installer does
  registry_value.py text IN                      the value as text, to show
"""
import re
import sys

ENCODING = "utf-16-le"
END = "\0".encode(ENCODING)


def text_of(data):
    """The value's text, without the one zero that ends it."""
    if data.endswith(END):
        data = data[:-len(END)]
    return data.decode(ENCODING)


def value_of(text):
    return text.encode(ENCODING) + END


def unescape(quoted):
    return re.sub(r"\\(.)", r"\1", quoted)


def read(export, name, out):
    with open(export, "rb") as f:
        raw = f.read()
    lines = raw.decode("utf-16").replace("\r\n", "\n")
    # Continued lines of hex bytes end with '\'.
    lines = re.sub(r"\\\n\s*", "", lines).split("\n")
    prefix = '"%s"=' % name.lower()
    for line in lines:
        if not line.lower().startswith(prefix):
            continue
        data = line[len(prefix):]
        if data.startswith('"'):
            kind, value = "str", value_of(unescape(data[1:-1]))
        else:
            kind, _, hexBytes = data.partition(":")
            value = bytes(int(b, 16) for b in hexBytes.split(",") if b)
        with open(out, "wb") as f:
            f.write(value)
        with open(out + ".type", "w") as f:
            f.write(kind + "\n")
        return
    sys.exit("no value %s in %s" % (name, export))


def write_reg(key, name, kind, source, out):
    with open(source, "rb") as f:
        data = f.read()
    text = "Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"%s\"=%s:%s\r\n" % (
        key, name, kind, ",".join("%02x" % b for b in data))
    with open(out, "wb") as f:
        f.write(b"\xff\xfe" + text.encode(ENCODING))


def long_path(length):
    """A Path as a machine collects it: the system's entries with
    %SystemRoot%, an empty entry (;;), and then tools' folders."""
    text = r"%SystemRoot%\system32;%SystemRoot%;;%SystemRoot%\System32\Wbem"
    n = 0
    while len(text) < length:
        n += 1
        text += r";C:\Program Files\Tool %04d\bin" % n
    return text[:length]


def fixture(kind, out):
    if kind == "long":
        value = value_of(long_path(3000))
    elif kind == "long-trailing":
        value = value_of(long_path(2999) + ";")
    elif kind == "present":
        # The install folder already there, in other letters' case and with
        # a '\' after it.
        text = long_path(3000)
        cut = text.index(";", 1500)
        value = value_of(text[:cut] + ";c:\\PROGRAM FILES\\taviencrypt\\" + text[cut:])
    elif kind == "too-long":
        value = value_of(long_path(33000))
    elif kind == "zero-inside":
        value = value_of(long_path(1000) + "\0" + r"C:\After the zero")
    else:
        sys.exit("no fixture " + kind)
    with open(out, "wb") as f:
        f.write(value)


def append(source, entry, out):
    with open(source, "rb") as f:
        text = text_of(f.read())
    if not text:
        text = entry
    elif text.endswith(";"):
        text += entry + ";"
    else:
        text += ";" + entry
    with open(out, "wb") as f:
        f.write(value_of(text))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "read":
        read(*args)
    elif command == "import":
        write_reg(*args)
    elif command == "fixture":
        fixture(*args)
    elif command == "append":
        append(*args)
    elif command == "text":
        with open(args[0], "rb") as f:
            print(text_of(f.read()))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
