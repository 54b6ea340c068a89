/*
 * Encodes the text's UTF-8 bytes with libqrencode and paints each dark module as a black rectangle
 * on a white square of the asked size. A four-module margin is left on every side. An empty text,
 * a size of zero or less, or a failed encoding gives a null QImage.
 */
#include "app/QRCodeImage.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace {

constexpr int kQuietZoneModules = 4;

} // namespace

QImage QRCodeImage::make(const QString& text, int pixelSize)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || pixelSize <= 0)
        return {};
    // 8-bit mode keeps the UTF-8 bytes exactly as they are.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code || code->width <= 0)
        return {};

    // For a 21-module code, 21 + 2·4 = 29 modules span the image.
    const int modules = code->width + 2 * kQuietZoneModules;
    QImage image(pixelSize, pixelSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Module edges fall on whole pixels so that the modules stay sharp and square.
    auto edge = [&](int index) { return index * pixelSize / modules; };
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each byte marks a dark module.
            if ((code->data[y * code->width + x] & 1) == 0)
                continue;
            const int left = edge(x + kQuietZoneModules), top = edge(y + kQuietZoneModules);
            painter.drawRect(left, top, edge(x + kQuietZoneModules + 1) - left, edge(y + kQuietZoneModules + 1) - top);
        }
    }
    return image;
}
