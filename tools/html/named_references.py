#!/usr/bin/env python3
"""Writes lib/server/html_named_references.h: the HTML named character references.

The source is the HTML standard's table as Python's html.entities holds it
(Debian package libpython3.X-stdlib); run it again after a change there:
    python3 tools/html/named_references.py > lib/server/html_named_references.h
"""
import html.entities

table = html.entities.html5
names = sorted((key[:-1] for key in table if key.endswith(";")), key=lambda name: name.encode())
print("""// The HTML named character references, sorted by name (byte order): the
// name without ";", whether it is also taken without ";" (the legacy ones),
// and its one or two characters. Written by tools/html/named_references.py.
#pragma once

namespace morvaleq::html {

inline constexpr int kLongestReferenceName = %d;

// The name is held in the entry, so that the table needs no relocation when
// the library is loaded and stays unread until a text has a reference.
struct NamedReference {
  char name[kLongestReferenceName + 1];
  bool withoutSemicolon;
  char32_t first;
  char32_t second = 0;
};

// clang-format off
inline constexpr NamedReference kNamedReferences[] = {""" % max(len(name) for name in names))
entries = []
for name in names:
    characters = ", ".join("0x%X" % ord(c) for c in table[name + ";"])
    entries.append('{"%s", %d, %s}' % (name, name in table, characters))
line = "   "
for entry in entries:
    if len(line) + len(entry) + 2 > 110:
        print(line)
        line = "   "
    line += " " + entry + ","
print(line)
print("""};
// clang-format on

}  // namespace morvaleq::html""")
