#include "gbk_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Converts with iconv, replacing each input unit that does not convert; unitLength gives the
// length of the unit at the front of the rest.
template <class UnitLength>
QByteArray Convert(const char* to, const char* from, const QByteArray& input, const QByteArray& replacement,
                   UnitLength unitLength) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return QByteArray();
  QByteArray output;
  std::vector<char> buffer(4 * static_cast<std::size_t>(input.size()) + 16);
  char* in = const_cast<char*>(input.constData());
  std::size_t inLeft = static_cast<std::size_t>(input.size());
  while (inLeft > 0) {
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(buffer.data(), static_cast<qsizetype>(buffer.size() - outLeft));
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (cut short at the end): skip one unit and mark it.
    const std::size_t skip = std::min(inLeft, unitLength(in, inLeft));
    in += skip;
    inLeft -= skip;
    output.append(replacement);
  }
  iconv_close(converter);
  return output;
}

// The length of the UTF-8 sequence that starts with lead, 1 for a stray byte.
std::size_t Utf8Length(const char* text, std::size_t) {
  const auto lead = static_cast<unsigned char>(*text);
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

QByteArray ToCodePage936(const QString& text) {
  return Convert("GBK", "UTF-8", text.toUtf8(), "?", Utf8Length);
}

QString FromCodePage936(const QByteArray& bytes) {
  return QString::fromUtf8(
      Convert("UTF-8", "GBK", bytes, "\xEF\xBF\xBD", [](const char*, std::size_t) -> std::size_t { return 1; }));
}
