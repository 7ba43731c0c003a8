"""Parses a WorldClient file the writer made with xml.etree.ElementTree and
prints it one line per attribute and element text, in document order:
"<item>/<path>@<attribute>=<value>" and "<item>/<path>=<text>", the item
being the number of the top-level element (from 0), newlines in texts as
"\\n". The first line is the root's tag and its attributes."""
import sys
import xml.etree.ElementTree as ElementTree


def lines(element, prefix):
    for name, value in element.attrib.items():
        yield f"{prefix}@{name}={value}"
    text = (element.text or "").strip("\r\n")
    if len(element) == 0:
        yield f"{prefix}={text}".replace("\r\n", "\\n").replace("\n", "\\n")
    for child in element:
        yield from lines(child, f"{prefix}/{child.tag}")


def main():
    root = ElementTree.parse(sys.argv[1]).getroot()
    print(" ".join([root.tag] + [f"{k}={v}" for k, v in root.attrib.items()]))
    for number, item in enumerate(root):
        print(f"{number}/{item.tag}")
        for line in lines(item, str(number)):
            if line != f"{number}=":
                print(line)


main()
