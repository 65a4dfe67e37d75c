// Plain pictures for the content feeds (banners, overlays, site logos):
// flat gradients with a disc, written as PNG without any image library.
#include <QMap>
#include <QtEndian>
#include <array>
#include <cmath>

#include "stand-ins/service/demo_data.h"

namespace morvaleq::standin {

namespace {

// Signed ints, because render subtracts top from bottom and the difference may be negative.
struct Rgb {
  int r, g, b;
};

struct PictureSpec {
  const char* name;
  int width, height;
  Rgb top, bottom;
};

// demoPicture serves exactly these names, so a new row is enough to add a picture.
constexpr PictureSpec kPictures[] = {
    {"banner-offer", 640, 200, {0x00, 0xA5, 0x5C}, {0x00, 0x5F, 0x3A}},
    {"welcome", 480, 640, {0x1F, 0x30, 0x44}, {0x00, 0xA5, 0x5C}},
    {"connected", 480, 640, {0x00, 0x5F, 0x3A}, {0xF7, 0x65, 0x25}},
    {"site-news", 128, 128, {0xF4, 0x43, 0x36}, {0x9C, 0x27, 0x1F}},
    {"site-video", 128, 128, {0xF7, 0x65, 0x25}, {0xA0, 0x3A, 0x10}},
    {"site-mail", 128, 128, {0x29, 0x79, 0xFF}, {0x10, 0x3C, 0x9A}},
    {"site-maps", 128, 128, {0x00, 0xA5, 0x5C}, {0x00, 0x5F, 0x3A}},
    {"site-music", 128, 128, {0x9C, 0x27, 0xB0}, {0x4A, 0x12, 0x5A}},
    {"site-wiki", 128, 128, {0x60, 0x7D, 0x8B}, {0x26, 0x32, 0x38}},
};

// The CRC that PNG chunks carry: reflected polynomial, register inverted at the start and the end.
// The table is built once, on the first call.
quint32 crc32(const QByteArray& bytes) {
  static const auto table = [] {
    std::array<quint32, 256> entries{};
    for (quint32 n = 0; n < 256; ++n) {
      quint32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  quint32 c = 0xFFFFFFFFu;
  for (char byte : bytes) c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(QByteArray& out, quint32 value) {
  char bytes[4];
  qToBigEndian(value, bytes);
  out.append(bytes, 4);
}

// The length counts the data alone, while the CRC covers type and data. An empty IEND therefore
// has length 0 but still a CRC over its four type letters.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
  appendBigEndian(png, quint32(data.size()));
  const QByteArray typed = QByteArray(type) + data;
  png.append(typed);
  appendBigEndian(png, crc32(typed));
}

QByteArray render(const PictureSpec& spec) {
  QByteArray rows;
  // Each row is one filter byte plus three bytes per pixel: 640 × 200 takes 1921 × 200 = 384,200
  // bytes.
  rows.reserve((spec.width * 3 + 1) * spec.height);
  // The disc scales with the picture: at 640 × 200 its centre is (460.8, 80) and its radius 56.
  const double cx = spec.width * 0.72, cy = spec.height * 0.4,
               radius = std::min(spec.width, spec.height) * 0.28;
  for (int y = 0; y < spec.height; ++y) {
    rows.append('\0');  // filter: none
    // Runs from 0 in the first row to 1 in the last, so both end colours are reached; the test
    // avoids dividing by zero for a single row.
    const double t = spec.height > 1 ? double(y) / (spec.height - 1) : 0;
    for (int x = 0; x < spec.width; ++x) {
      const bool disc = std::hypot(x - cx, y - cy) < radius;
      for (int channel = 0; channel < 3; ++channel) {
        const int top = channel == 0 ? spec.top.r : channel == 1 ? spec.top.g : spec.top.b;
        const int bottom = channel == 0 ? spec.bottom.r : channel == 1 ? spec.bottom.g : spec.bottom.b;
        int value = int(top + (bottom - top) * t);
        // Moves a third of the way to white, 165 becoming 195, so the value cannot pass 255 and
        // still fits one byte.
        if (disc) value += (255 - value) / 3;
        rows.append(char(value));
      }
    }
  }
  QByteArray header;
  appendBigEndian(header, quint32(spec.width));
  appendBigEndian(header, quint32(spec.height));
  // The explicit length is needed because the literal holds zero bytes, at which a plain append
  // would stop.
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace

  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", qCompress(rows, 9).mid(4));  // qCompress puts the length before the zlib stream
  appendChunk(png, "IEND", {});
  return png;
}

}  // namespace

QByteArray demoPicture(const QByteArray& name) {
  for (const PictureSpec& spec : kPictures) {
    if (name == spec.name) {
      // Each picture is rendered on its first request and then reused. The map has no lock, so
      // calls must not overlap between threads. Unknown names never reach it.
      static QMap<QByteArray, QByteArray> cache;
      auto it = cache.find(name);
      if (it == cache.end()) it = cache.insert(name, render(spec));
      return *it;
    }
  }
  return {};
}

}  // namespace morvaleq::standin
