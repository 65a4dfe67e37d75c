// The text of an HTML fragment as an HTML parser gives it: what the mirror
// pages hide their blocks in.
#pragma once

#include <QString>
#include <QStringView>

namespace morvaleq {

// Every character reference decoded as the parser does in text: the named
// ones of the HTML standard (the longest name that matches; the legacy names
// also without ";"), decimal and hexadecimal ones with or without ";" (0,
// surrogates and numbers past U+10FFFF give U+FFFD, 0x80 to 0x9F the
// characters of windows-1252). Anything else stays as it is.
QString decodeCharacterReferences(QStringView text);

// The text content of an HTML fragment: tags (their quoted attribute values
// may hold ">"), comments, doctypes and processing instructions removed,
// character references decoded in what remains. A "<" that starts none of
// them is text.
QString htmlTextContent(QStringView html);

}  // namespace morvaleq
