#pragma once
// A QR code drawn from a text: the smallest version that holds it, error correction level L,
// black square modules on white with a four-module quiet zone.

#include <QImage>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// The modules of a QR code, row by row (true = dark); empty when the text does not fit.
struct QrCodeModules {
    int size = 0;  // modules per side
    QVector<bool> dark;

    bool isEmpty() const { return size == 0; }
    bool at(int x, int y) const { return dark.at(y * size + x); }
    static QrCodeModules encode(const QString &text);
};

// The side of the white box that holds the code in the connection dialog: the shorter side
// of the screen minus 96, kept between 240 and 420.
int _qrBoxSide(qreal screenWidth, qreal screenHeight);

class QrCodeView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Modules per side without the quiet zone; 0 when nothing is drawn.
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY textChanged)

public:
    static constexpr int kQuietZoneModules = 4;

    explicit QrCodeView(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int moduleCount() const { return m_modules.size; }

    // The code drawn into a square image of `side` pixels, as the view paints it.
    static QImage render(const QrCodeModules &modules, int side);

    void paint(QPainter *painter) override;

    Q_INVOKABLE static int boxSide(qreal screenWidth, qreal screenHeight) {
        return _qrBoxSide(screenWidth, screenHeight);
    }

Q_SIGNALS:
    void textChanged();

private:
    QString m_text;
    QrCodeModules m_modules;
};

}  // namespace tavvel
