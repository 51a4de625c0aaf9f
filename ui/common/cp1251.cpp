/*
 * Converts cp1251 bytes to QString and back through Qt's "windows-1251" codecs; encoding is
 * checked by decoding its own output and comparing that with the input.
 */
#include "ui/common/cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace velsa::ui {

QString fromCp1251(std::string_view bytes) {
    QStringDecoder decode("windows-1251");
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::optional<std::string> toCp1251(const QString& text, QString* bad) {
    QStringEncoder encode("windows-1251");
    const QByteArray bytes = encode(text);
    // The encoder substitutes what it cannot hold; a round trip shows where.
    const QString back =
        fromCp1251(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!encode.hasError() && back == text)
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (bad) {
        qsizetype i = 0;
        // i stops at the first differing unit, or at the shorter length.
        while (i < text.size() && i < back.size() && text[i] == back[i])
            ++i;
        // A high surrogate with a unit after it takes two units, so *bad holds the whole
        // character.
        const qsizetype n = i + 1 < text.size() && text[i].isHighSurrogate() ? 2 : 1;
        *bad = text.mid(i, n);
    }
    return std::nullopt;
}

} // namespace velsa::ui
