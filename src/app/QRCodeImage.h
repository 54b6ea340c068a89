#pragma once

#include <QImage>
#include <QString>

// A QR code of a text as an image: UTF-8, error correction level L, black square modules
// on white with a quiet zone of four modules, scaled to the asked size. A text that
// does not fit a QR code gives a null image.
class QRCodeImage {
public:
    static QImage make(const QString& text, int pixelSize = 600);
};
