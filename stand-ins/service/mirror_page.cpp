/*
 * Builds web pages with an encrypted host list hidden in their text. encryptHostList() joins and
 * encrypts the hosts under a key such as the one from deploymentStorageKey(), mirrorBlock() writes
 * the result in one of three encodings between the markers, and mirrorPage() puts the blocks into
 * an article. The key and encryption steps report failure as an empty array, which the caller must
 * check, since mirrorBlock() wraps an empty text like any other.
 */
#include "stand-ins/service/mirror_page.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "platform/core/deployment_settings.h"

namespace morvaleq::standin {

namespace {

// The AES block size in bytes, which is also the length of the IV.
constexpr int kBlock = 16;

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// OpenSSL gets bare pointers here and reads 32 key bytes and 16 IV bytes, so the caller must have
// checked both sizes. An empty result means failure or an empty `plain`.
QByteArray ctrEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) return {};
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) != 1)
    return {};
  QByteArray cipher(plain.size() + kBlock, Qt::Uninitialized);
  int written = 0, tail = 0;
  if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(cipher.data()) + written, &tail) !=
          1)
    return {};
  // CTR mode adds no padding, so the spare block is cut off and the cipher text is as long as the
  // plain text.
  cipher.truncate(written + tail);
  return cipher;
}

QByteArray hex4(char c, bool upper) {
  QByteArray digits = QByteArray::number(uchar(c), 16).rightJustified(4, '0');
  return "\\u" + (upper ? digits.toUpper() : digits);
}

QByteArray characterReference(char c, qsizetype position) {
  switch (c) {
    case '+':
      return "&#43;";
    case '/':
      return "&#x2F;";
    case '=':
      return "&#61;";
    // Positions 5, 16, 27 and so on are escaped: an 'A' at position 5 becomes "&#x41;".
    default:
      // Some letters too, in the hexadecimal form.
      return position % 11 == 5 ? "&#x" + QByteArray::number(uchar(c), 16) + ';' : QByteArray(1, c);
  }
}

}  // namespace

QByteArray deploymentStorageKey() {
  const QByteArray text = DeploymentSettings::instance().text("storageKey").toLatin1();
  // Aborting on errors makes a stray character fail the whole key, where the default would skip
  // it.
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 32) return {};
  return decoded.decoded;
}

QByteArray encryptHostList(const QStringList& hosts, const QByteArray& key) {
  if (key.size() != 32) return {};
  QByteArray iv(kBlock, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlock) != 1) return {};
  const QByteArray cipher = ctrEncrypt(key, iv, hosts.join(QLatin1Char('|')).toUtf8());
  // An empty list rightly has no cipher text, so this counts as a failure only when there were
  // hosts.
  if (cipher.isEmpty() && !hosts.isEmpty()) return {};
  // The two parts are encoded separately: the 16 IV bytes always fill 24 characters ending in
  // "==", so the cipher text starts at character 24.
  return iv.toBase64() + cipher.toBase64();
}

QByteArray mirrorBlock(const QByteArray& encrypted, MirrorEncoding encoding) {
  QByteArray text;
  switch (encoding) {
    case MirrorEncoding::Plain:
      text = encrypted;
      break;
    case MirrorEncoding::HtmlEntities:
      for (qsizetype i = 0; i < encrypted.size(); ++i) {
        // A break comes before every 40th character: "<wbr>" and a newline at 40 and 120, a bare
        // newline at 80 and 160.
        if (i > 0 && i % 40 == 0) text += (i % 80 == 0) ? "\n" : "<wbr>\n";
        text += characterReference(encrypted[i], i);
      }
      text = "<span>" + text + "</span>";
      break;
    case MirrorEncoding::UnicodeEscapes:
      for (qsizetype i = 0; i < encrypted.size(); ++i) {
        const char c = encrypted[i];
        // Both cases of hexadecimal digits occur on real pages.
        if (c == '+' || c == '/' || c == '=' || i % 7 == 3)
          text += hex4(c, i % 2 == 0);
        else
          text += c;
      }
      break;
  }
  return QByteArray(kMirrorStartMarker) + text + QByteArray(kMirrorEndMarker);
}

QByteArray mirrorPage(const QList<QByteArray>& blocks) {
  QByteArray page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n"
      "<head><meta charset=\"utf-8\"><title>Release notes</title></head>\n"
      "<body>\n<article>\n<h1>Release notes</h1>\n<p>Nothing to see here &amp; nothing to change.</p>\n";
  for (const QByteArray& block : blocks) {
    if (block.contains("\\u"))
      page += "<script>var notes = \"" + block + "\";</script>\n";
    else
      page += "<pre>" + block + "</pre>\n";
  }
  page += "</article>\n</body>\n</html>\n";
  return page;
}

}  // namespace morvaleq::standin
