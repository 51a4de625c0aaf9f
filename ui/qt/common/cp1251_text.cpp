#include "ui/qt/common/cp1251_text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace velsa::ui {

namespace {
constexpr const char* kCodec = "windows-1251";
}

QString fromCp1251(std::string_view bytes) {
    QStringDecoder decoder(kCodec);
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::optional<std::string> toCp1251(const QString& text, QString* bad) {
    QStringEncoder encoder(kCodec);
    QByteArray bytes = encoder(text);
    if (!encoder.hasError()) {
        // Every character must come back one byte each; the converter drops what it cannot map.
        return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (bad) {
        // Find the first character (a whole surrogate pair where there is one) that fails alone.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            const QString one = text.mid(i, len);
            QStringEncoder single(kCodec);
            const QByteArray encoded = single(one);
            if (single.hasError() || encoded.size() != 1) {
                *bad = one;
                break;
            }
            i += len;
        }
    }
    return std::nullopt;
}

} // namespace velsa::ui
