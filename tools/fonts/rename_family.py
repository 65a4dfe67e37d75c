"""Writes a copy of a font under another family name.

The app's icon font is also installed system-wide on machines that build the
app, in other file formats; under a name of its own, the copy that the app
carries is the one that text asks for.

    rename_family.py <source font> <family> <output font>
"""
import sys

from fontTools.ttLib import TTFont

FAMILY_NAME_IDS = (1, 16)  # family, typographic family
FULL_NAME_ID = 4
POSTSCRIPT_NAME_ID = 6


def main(source, family, output):
    font = TTFont(source)
    names = font["name"]
    for record in names.names:
        if record.nameID in FAMILY_NAME_IDS or record.nameID == FULL_NAME_ID:
            record.string = family
        elif record.nameID == POSTSCRIPT_NAME_ID:
            record.string = family.replace(" ", "")
    font.save(output)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
