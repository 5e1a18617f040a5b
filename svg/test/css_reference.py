#!/usr/bin/python3
"""The reference for the selector rows of svg/test/css_test.cpp: which of a document's shapes
(rect and circle elements, in document order) a selector matches, by lxml with cssselect.

  css_reference.py SELECTOR BODY     prints one letter a shape: L matched, . not
Exits 2 when cssselect cannot read the selector.
"""
import sys

import cssselect
from lxml import etree


def main():
    selector, body = sys.argv[1], sys.argv[2]
    root = etree.fromstring('<svg>' + body + '</svg>')
    try:
        xpath = cssselect.GenericTranslator().css_to_xpath(selector)
    except cssselect.SelectorError:
        return 2
    matched = set(root.xpath(xpath))
    shapes = [e for e in root.iter() if e.tag in ('rect', 'circle')]
    print(''.join('L' if e in matched else '.' for e in shapes))
    return 0


if __name__ == '__main__':
    sys.exit(main())
