/*
 * Converts between XML property lists and QVariant trees, where a dict is a QVariantMap and an
 * array a QVariantList. Reading pulls elements from a stream parser and recurses into nested
 * values; writing walks the tree in the same manner. The two directions mirror each other, so a
 * new element type needs a branch in both readValue and writeValue. Reading reports failure with a
 * reason, while writing has no error result.
 */
#include "platform/bundle/property_list.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace morvaleq::bundle {

namespace {

// Carries the parser and the error text through the recursion.
struct Reader {
  QXmlStreamReader xml;
  QString error;

  bool fail(const QString& why) {
    // The first reason stays, as it is the closest to the cause. Returning false lets callers
    // write `return fail(...)`.
    if (error.isEmpty()) error = why;
    return false;
  }

  // Reads the value whose start element is current.
  bool readValue(QVariant& out) {
    // Each branch that succeeds leaves the parser on the end tag of its own element; the loops for
    // array and dict rely on this to find the next sibling.
    const auto name = xml.name();
    if (name == u"string") {
      out = xml.readElementText();
    } else if (name == u"integer") {
      bool ok = false;
      qlonglong v = xml.readElementText().trimmed().toLongLong(&ok);
      // The whole text must be a signed 64-bit number: " 12 " is read as 12, while "1.5" and an
      // empty element fail.
      if (!ok) return fail(QStringLiteral("bad integer"));
      out = v;
    } else if (name == u"real") {
      bool ok = false;
      double v = xml.readElementText().trimmed().toDouble(&ok);
      if (!ok) return fail(QStringLiteral("bad real"));
      out = v;
    } else if (name == u"true" || name == u"false") {
      // Compared before the skip, because `name` is a view into the parser's data and may change
      // once it moves on.
      out = name == u"true";
      xml.skipCurrentElement();
    } else if (name == u"date") {
      out = QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
    } else if (name == u"data") {
      // Base64 text may be wrapped and indented. simplified() makes each run of white space one
      // space and remove() drops those: "AAEC", a line break and "Aw==" become "AAECAw==", the
      // bytes 0, 1, 2, 3.
      out = QByteArray::fromBase64(xml.readElementText().simplified().remove(u' ').toLatin1());
    } else if (name == u"array") {
      QVariantList list;
      while (xml.readNextStartElement()) {
        QVariant item;
        if (!readValue(item)) return false;
        list << item;
      }
      out = list;
    } else if (name == u"dict") {
      QVariantMap map;
      // A dict is a flat run of key, value, key, value, so each round consumes two elements. For a
      // repeated key the last value wins.
      while (xml.readNextStartElement()) {
        if (xml.name() != u"key") return fail(QStringLiteral("dict entry without key"));
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) return fail(QStringLiteral("key %1 without value").arg(key));
        QVariant item;
        if (!readValue(item)) return false;
        map.insert(key, item);
      }
      out = map;
    } else {
      return fail(QStringLiteral("unknown element %1").arg(name.toString()));
    }
    // readNextStartElement returns false both at the end tag and on broken XML. Without this check
    // a file cut off inside an array would pass as a shorter list.
    if (xml.hasError()) return fail(xml.errorString());
    return true;
  }
};

void writeValue(QXmlStreamWriter& xml, const QVariant& value) {
  // Chooses by the stored type, not by what the value could convert to, since numbers and dates
  // would convert to strings as well.
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      xml.writeStartElement(QStringLiteral("dict"));
      const auto map = value.toMap();
      // QVariantMap iterates in key order, so the keys come out sorted, whatever their order in a
      // list read earlier.
      for (auto it = map.begin(); it != map.end(); ++it) {
        xml.writeTextElement(QStringLiteral("key"), it.key());
        writeValue(xml, it.value());
      }
      xml.writeEndElement();
      break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      xml.writeStartElement(QStringLiteral("array"));
      for (const auto& item : value.toList()) writeValue(xml, item);
      xml.writeEndElement();
      break;
    }
    case QMetaType::Bool:
      xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
      break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      xml.writeTextElement(QStringLiteral("integer"), QString::number(value.toLongLong()));
      break;
    case QMetaType::Double:
      // 17 significant digits are enough to read back the identical double; 0.1 is written as
      // 0.10000000000000001.
      xml.writeTextElement(QStringLiteral("real"), QString::number(value.toDouble(), 'g', 17));
      break;
    case QMetaType::QDateTime:
      // Converted to UTC first, so the text ends in "Z" and does not depend on the local time
      // zone.
      xml.writeTextElement(QStringLiteral("date"), value.toDateTime().toUTC().toString(Qt::ISODate));
      break;
    case QMetaType::QByteArray:
      xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
      break;
    default:
      // Types without a branch above go out as text and are read back as strings.
      xml.writeTextElement(QStringLiteral("string"), value.toString());
  }
}

}  // namespace

std::optional<QVariant> parsePropertyList(const QByteArray& xml, QString* error) {
  Reader reader;
  reader.xml.addData(xml);
  QVariant result;
  bool ok = false;
  if (reader.xml.readNextStartElement()) {
    // The root must be `plist`; its version attribute is not looked at, and reading stops after
    // its first value.
    if (reader.xml.name() == u"plist") {
      if (reader.xml.readNextStartElement()) ok = reader.readValue(result);
      else reader.fail(QStringLiteral("empty plist"));
    } else {
      reader.fail(QStringLiteral("not a plist"));
    }
  } else {
    reader.fail(reader.xml.hasError() ? reader.xml.errorString() : QStringLiteral("empty document"));
  }
  if (!ok) {
    // `error` is written only on failure; after a success it keeps its earlier content.
    if (error) *error = reader.error;
    return std::nullopt;
  }
  return result;
}

QByteArray writePropertyList(const QVariant& value) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  // A negative indent means tabs: -1 gives one tab per level.
  xml.setAutoFormattingIndent(-1);
  xml.writeStartDocument();
  xml.writeDTD(QStringLiteral(
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
  xml.writeStartElement(QStringLiteral("plist"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  writeValue(xml, value);
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

}  // namespace morvaleq::bundle
